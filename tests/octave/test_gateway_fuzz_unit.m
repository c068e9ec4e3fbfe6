% test_gateway_fuzz_unit  Malformed arguments against an open unit: every answer is a number,
% no device moves, and the unit keeps working.
% sim: --com 5 --devices 1,2 --ack-immediate
function test_gateway_fuzz_unit()
  h = QuavertonMex('InitializeUnit', 5);
  assert(h == 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  sim_control(5, 'clear');
  before = device_lines();

  rand('seed', 5);
  % Values that are no usable number (a large negative coordinate is a number: it means 0).
  bad = {[], '', 'abc', '7', {}, {1}, struct(), NaN, Inf, -Inf, 1e300, 2^31, ...
         1 + 2i, sparse(true), sparse(1), zeros(0, 3), @sin, single(NaN), int8([])};
  good_device = {1, 2, 5, 2.7};
  % {name, count of arguments after the handle}
  rows = {
    {'SetCurrentPosition', 4}
    {'SetRealPosition', 4}
    {'SetCurrentDevice', 1}
    {'SetDeviceType', 5}
    {'SetStraightLine', 2}
    {'GetCurrentPosition', 1}
    {'GetRealPosition', 1}
    {'GetDeviceAngle', 1}
    {'SetDeviceAngle', 2}
    {'SetDiagonalMode', 3}
    {'CalibrateSet', 1}
    {'CalibrateGoto', 1}
    {'SetLinkXY', 1}
    {'SetLinkZ', 1}
  };
  for call = 1:120
    row = rows{randi(numel(rows))};
    args = bad(randi(numel(bad), 1, row{2}));
    % Half the calls name a real device, so the bad value sits in a later argument.
    if rand() < 0.5 && row{2} >= 2 && !ismember(row{1}, {'SetStraightLine', 'SetLinkXY', 'SetLinkZ'})
      args{1} = good_device{randi(numel(good_device))};
    end
    described = sprintf('call %d: %s%s', call, row{1}, disp_args(args));
    a = QuavertonMex(row{1}, h, args{:});
    assert(isa(a, 'double') && isreal(a) && !isempty(a), described);
  end

  % No device went anywhere. A move frame may go out (a target stored for another device still
  % sends the active one's move), but only to where the active device already stands.
  pause(0.5);
  after = device_lines();
  assert(isequal(before, after), 'devices %s became %s', strjoin(before, '; '), strjoin(after, '; '));
  here = sscanf(before{1}, 'device 1 connected %d %d %d');
  for f = sim_frames(5, true)
    frame = f{1};
    assert(frame(1) == 'M', 'frame %s', mat2str(frame));
    assert(isequal(double(typecast(frame(2:13), 'uint32'))', here), 'move %s', mat2str(frame));
  end
  assert(QuavertonMex('GetDeviceStatus', h) == 1);
  assert(isequal(QuavertonMex('GetDeviceMask', h), [1 1 0 0]));
end

function lines = device_lines()
  lines = sim_control(5, 'state');
  lines = lines(strncmp(lines, 'device ', 7));
end

function text = disp_args(args)
  text = '';
  for k = 1:numel(args)
    try
      text = [text, ' ', class(args{k}), '(', mat2str(args{k}), ')'];
    catch
      text = [text, ' ', class(args{k})];
    end
  end
end
