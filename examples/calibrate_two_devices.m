% calibrate_two_devices  Calibrate two devices so that, linked, they move in parallel.
%
%   angles = calibrate_two_devices(port) opens the controller on COM<port> (devices 1 and 2
%   connected) and calibrates the two devices: it stores point 1, moves each device along the
%   direction that should become real X (device 1 along its own X, device 2 along its own
%   diagonal, as if mounted at 45 degrees), stores point 2 and computes the device angles. Then it
%   links the two and moves device 1 along real X: device 2 follows along its diagonal. It prints
%   what it does and returns the two angles in degrees.
%
%   By hand, the same steps are: CalibrateSet 1; move each device (with the controller's knob, or
%   SetCurrentPosition) along what should be real X; CalibrateSet 2; CalibrateCalc; SetLinkXY; move.
%
%   Example, with a simulated controller on COM3 (see the README):
%     addpath build examples
%     calibrate_two_devices(3)
function angles = calibrate_two_devices(port)
  h = QuavertonMex('InitializeUnit', port);
  if h < 1
    error('calibrate_two_devices:open', 'COM%d did not open (answer %g)', port, h);
  end
  closer = onCleanup(@() QuavertonMex('CloseUnit', h));
  if !isequal(QuavertonMex('GetDeviceMask', h)(1:2), [1 1])
    error('calibrate_two_devices:devices', 'devices 1 and 2 must both be connected');
  end

  % Point 1: where both devices stand now.
  QuavertonMex('CalibrateSet', h, 1);
  printf('point 1 stored: device 1 at %s, device 2 at %s um\n', at(h, 1), at(h, 2));

  % Along what should be real X: device 1 along its own +X, device 2 along its own (+X, +Y).
  move(h, 1, [200 0 0]);
  move(h, 2, [100 100 0]);
  QuavertonMex('CalibrateSet', h, 2);
  printf('point 2 stored: device 1 at %s, device 2 at %s um\n', at(h, 1), at(h, 2));

  QuavertonMex('CalibrateCalc', h);
  angles = [QuavertonMex('GetDeviceAngle', h, 1), QuavertonMex('GetDeviceAngle', h, 2)];
  printf('device angles: device 1 %.2f, device 2 %.2f degrees\n', angles(1), angles(2));

  % Linked, a move of device 1 along real X takes device 2 along its diagonal.
  QuavertonMex('SetLinkXY', h, 3);
  before = QuavertonMex('GetCurrentPosition', h, 2);
  real = QuavertonMex('GetRealPosition', h, 1);
  select(h, 1);
  QuavertonMex('SetRealPosition', h, 1, real(1) + 100, real(2), real(3));
  after = QuavertonMex('GetCurrentPosition', h, 2);
  printf('device 1 moved 100 um along real X; device 2 moved by %s um\n', ...
         mat2str(round((after - before) * 100) / 100));
  QuavertonMex('SetLinkXY', h, 0);
end

function move(h, d, delta)
  select(h, d);
  p = QuavertonMex('GetCurrentPosition', h, d) + delta;
  if QuavertonMex('SetCurrentPosition', h, d, p(1), p(2), p(3)) != 0
    error('calibrate_two_devices:move', 'device %d did not move', d);
  end
end

function select(h, d)
  if QuavertonMex('GetCurrentDevice', h) != d
    QuavertonMex('SetCurrentDevice', h, d);
  end
end

function s = at(h, d)
  s = mat2str(QuavertonMex('GetCurrentPosition', h, d));
end
