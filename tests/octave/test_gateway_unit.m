% test_gateway_unit  Device numbers and malformed arguments against an open unit.
% sim: --com 2 --firmware 3.30 --devices 1,2
function test_gateway_unit()
  h = QuavertonMex('InitializeUnit', 2);
  assert(h == 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));

  % Folding: 5 is 1, 8 is 4, 2.7 is 2, -3 is 1.
  p = @(d) QuavertonMex('GetCurrentPosition', h, d);
  assert(!isequal(p(1), [-1 -1 -1]));
  for pair = {{5, 1}, {8, 4}, {2.7, 2}, {-3, 1}, {int8(6), 2}}
    assert(isequal(p(pair{1}{1}), p(pair{1}{2})), 'device %g', double(pair{1}{1}));
  end

  % Numbers that fold to no device, and arguments that are no number, reach no device.
  devices = {0, -1, -2, -4, -5, -6, NaN, Inf, 2^40, 'a', '1', [], {}, {1}, struct(), ...
             1 + 1i, false, sparse(1), sparse(true)};
  for k = 1:numel(devices)
    d = devices{k};
    assert(isequal(QuavertonMex('GetCurrentPosition', h, d), [-1 -1 -1]), 'device #%d', k);
    assert(isequal(QuavertonMex('GetRealPosition', h, d), [-1 -1 -1]), 'device #%d', k);
    assert(QuavertonMex('SetCurrentDevice', h, d) == -1, 'device #%d', k);
    assert(QuavertonMex('SetCurrentPosition', h, d, 100, 200, 50) == -1, 'device #%d', k);
    assert(QuavertonMex('SetRealPosition', h, d, 100, 200, 50) == -1, 'device #%d', k);
    assert(QuavertonMex('SetDeviceType', h, d, 0, 1, 1.0, 1.0) == -1, 'device #%d', k);
  end
  % The number -2147483648 itself folds to device 4 rather than past the arrays.
  assert(isequal(p(-2^31), p(4)));
  % A logical counts as its value: true is device 1 (false, 0, names none above).
  assert(isequal(p(true), p(1)));

  % Logical flags count as 0 or 1: a straight line switched on with true is sent as one.
  assert(QuavertonMex('SetStraightLine', h, true, 4) == 0);
  sim_control(2, 'clear');
  q = p(1);
  assert(QuavertonMex('SetCurrentPosition', h, 1, q(1) + 10, q(2), q(3)) == 0);
  assert(QuavertonMex('SetStraightLine', h, false, 4) == 0);
  letters = char(cellfun(@(f) f(1), sim_frames(2, true)));
  assert(strcmp(letters, 'OSF'), 'frames %s', letters);

  % Not a handle: the unit is untouched.
  for bad = {'1', {1}, false, 1 + 1i, [], sparse(1)}
    assert(QuavertonMex('CloseUnit', bad{1}) == 0);
    assert(QuavertonMex('GetDeviceStatus', bad{1}) == -1);
  end
  assert(QuavertonMex('GetDeviceStatus', h) != -1);
  assert(isequal(QuavertonMex('GetDeviceMask', h), [1 1 0 0]));
end
