% test_coordination_rows  The rows of the linking, pairing, diagonal and calibration commands:
% what they take, what they refuse, and an unload with a linked pair open.
% sim: --com 3 --devices 1,2
% sim: --com 4 --devices 1,2
function test_coordination_rows()
  % Pairing with no unit open: naming no unit is fine, naming one that is not open is not.
  assert(QuavertonMex('SetDualUnits', 0, 0) == 0);
  assert(QuavertonMex('SetDualUnits', 1, 0) == -1);
  assert(QuavertonMex('SetDualUnits', 0, 2) == -1);
  assert(QuavertonMex('SetDualUnits', 1, 2) == -1);

  a = QuavertonMex('InitializeUnit', 3);
  b = QuavertonMex('InitializeUnit', 4);
  assert(a == 1 && b == 2, 'handles %g %g', a, b);
  assert(QuavertonMex('SetDualUnits', a, b) == 0);
  assert(QuavertonMex('SetDualUnits', a, 7) == -1);
  assert(QuavertonMex('SetDualUnits', b, 0) == 0);

  % Masks and flags: integers (truncated), nothing that is no number.
  assert(QuavertonMex('SetLinkXY', a, 3) == 0);
  assert(QuavertonMex('SetLinkXY', b, 2.9) == 0);
  assert(QuavertonMex('SetLinkZ', a, int8(1)) == 0);
  bad = {NaN, Inf, 'a', [], {}, struct()};
  for k = 1:numel(bad)
    assert(QuavertonMex('SetLinkXY', a, bad{k}) == -1, 'mask #%d', k);
    assert(QuavertonMex('SetLinkZ', a, bad{k}) == -1, 'flag #%d', k);
  end

  % Diagonal mode: text of any length (15 characters kept), a device that names one, a finite
  % angle.
  assert(QuavertonMex('SetDiagonalMode', a, 2, 'X-Z', 30) == 0);
  assert(QuavertonMex('SetDiagonalMode', a, 6, repmat('X', 1, 40), 30) == 0);
  assert(QuavertonMex('SetDiagonalMode', a, 1, 'Off', 45) == 0);
  refused = {{a, 0, 'X-Z', 30}, {a, 1, 5, 30}, {a, 1, {'X-Z'}, 30}, {a, 1, 'X-Z', NaN}, ...
             {a, 1, 'X-Z', -Inf}, {a, 1, 'X-Z', 'a'}, {9, 1, 'X-Z', 30}};
  for k = 1:numel(refused)
    assert(QuavertonMex('SetDiagonalMode', refused{k}{:}) == -1, 'call #%d', k);
  end

  % Device angles: folded devices, finite angles; NaN for a device or unit that is not there.
  assert(QuavertonMex('SetDeviceAngle', a, 5, 30) == 0);
  assert(QuavertonMex('GetDeviceAngle', a, 1) == 30);
  assert(isnan(QuavertonMex('GetDeviceAngle', a, 0)));
  assert(isnan(QuavertonMex('GetDeviceAngle', 9, 1)));
  for angle = {NaN, Inf, -Inf, 'a'}
    assert(QuavertonMex('SetDeviceAngle', a, 1, angle{1}) == -1);
  end
  assert(QuavertonMex('GetDeviceAngle', a, 1) == 30);

  % Calibration points 1 to 3; a point below 1 to drive to is nothing to do.
  assert(QuavertonMex('CalibrateGoto', a, 1) == 0);  % not stored yet: nothing moves
  for point = {0, 4, -1, NaN}
    assert(QuavertonMex('CalibrateSet', a, point{1}) == -1);
  end
  assert(QuavertonMex('CalibrateGoto', a, 4) == -1);
  assert(QuavertonMex('CalibrateGoto', a, 0) == 0);
  assert(QuavertonMex('CalibrateSet', a, 3) == 0);
  assert(QuavertonMex('CalibrateGoto', a, 3) == 0);
  assert(QuavertonMex('CalibrateClear', a) == 0);
  assert(QuavertonMex('CalibrateCalc', a, b) == 0);
  assert(QuavertonMex('GetDeviceAngle', a, 1) == 30);  % cleared: no device takes part
  assert(QuavertonMex('CalibrateCalc', a) == 0);
  assert(QuavertonMex('CalibrateCalc', 9) == -1);

  % Unloading with a linked pair open closes both units and frees both ports.
  assert(QuavertonMex('SetDualUnits', a, b) == 0);
  tic;
  clear QuavertonMex;
  assert(toc < 5, 'unloading took %.1f s', toc);
  [~, list] = QuavertonMex('GetAvailablePorts');
  assert(isequal(list, [3 4]), 'ports after unloading %s', mat2str(list));
end
