% test_measured_position  GetMeasuredPosition: the controller's last reading of a device in both
% frames, its age and the count of readings, against a device that takes 2 s to travel; the
% cache meanwhile shows the target. What it answers for no reading, no device and no unit.
% sim: --com 3 --ack-immediate --speed 1000 --devices 1,2
function test_measured_position()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  m = @(d) QuavertonMex('GetMeasuredPosition', h, d);

  first = m(1);
  assert(isequal(first(1:6), [10000 10000 5000 10000 10000 5000]) && first(7) < 1 && ...
         first(8) >= 1, 'after the open %s', mat2str(first));
  device2 = m(2);

  % 2000 um at 1000 um/s. The cache has the target at once; the readings never do until the
  % device is there, and the count only grows.
  assert(QuavertonMex('SetCurrentPosition', h, 1, 12000, 10000, 5000) == 0);
  assert(isequal(QuavertonMex('GetCurrentPosition', h, 1), [12000 10000 5000]));
  seen = [];
  last = m(1);
  while last(1) < 12000
    pause(0.05);
    r = m(1);
    assert(r(8) >= last(8), 'the count went from %d to %d', last(8), r(8));
    assert(r(7) < 1, 'a reading %.2f s old while the poller runs', r(7));
    if r(8) > last(8)
      seen(end + 1) = r(1);
    end
    last = r;
  end
  on_the_way = seen(seen > 10000 & seen < 12000);
  assert(numel(on_the_way) >= 5 && issorted(on_the_way), 'readings on the way: %s', ...
         mat2str(seen));
  % Only the active device is read.
  assert(isequal(m(2)([1:6 8]), device2([1:6 8])), 'device 2 %s, before %s', mat2str(m(2)), mat2str(device2));

  % The real frame of each reading: left-handed, real X is -X.
  assert(QuavertonMex('SetDeviceType', h, 1, -1, 0, 1, 1) == 0);
  count = m(1)(8);
  wait_for(@() m(1)(8) > count);
  assert(isequal(m(1)(1:6), [12000 10000 5000 -12000 10000 5000]), '%s', mat2str(m(1)));

  % A device the controller does not have was never read; no device and no unit answer -1.
  assert(isequaln(m(3), [NaN(1, 6) Inf 0]), 'device 3 %s', mat2str(m(3)));
  cases = {
    % arguments, identifier
    {h, 0},   'QuavertonMex:noSuchDevice'
    {h, NaN}, 'QuavertonMex:noSuchDevice'
    {8, 1},   'QuavertonMex:noSuchUnit'
    {h},      'QuavertonMex:tooFewArguments'
  };
  for k = 1:rows(cases)
    answer = QuavertonMex('GetMeasuredPosition', cases{k, 1}{:});
    id = QuavertonMex('GetLastStatus');
    assert(isequal(answer, -ones(1, 8)) && strcmp(id, cases{k, 2}), 'case %d: %s %s', k, ...
           mat2str(answer), id);
  end

  % A new opening counts afresh.
  before = m(1)(8);
  QuavertonMex('CloseUnit', h);
  assert(isequal(QuavertonMex('GetMeasuredPosition', h, 1), -ones(1, 8)));
  h = QuavertonMex('InitializeUnit', 3);
  m = @(d) QuavertonMex('GetMeasuredPosition', h, d);
  assert(m(1)(8) < before && m(1)(8) >= 1, 'count %d after the reopen (%d before)', ...
         m(1)(8), before);
end

function wait_for(condition)
  for k = 1:100
    if condition()
      return;
    end
    pause(0.05);
  end
  error('timed out');
end
