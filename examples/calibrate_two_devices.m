% calibrate_two_devices  Calibrate two devices so that, linked, they move in parallel.
%
%   angles = calibrate_two_devices(port) opens the controller on COM<port> (devices 1 and 2
%   connected) and calibrates the two devices: it stores point 1, moves each device along the
%   direction that should become real X (device 1 along its own X, device 2 along its own
%   diagonal, as if mounted at 45 degrees), stores point 2 and computes the device angles. Then it
%   links the two and moves device 1 along real X: device 2 follows along its diagonal. It prints
%   what it does and returns the two angles in degrees.
%
%   By hand, the same steps are: c.calibrateSet(1); move each device (with the controller's knob,
%   or moveBy and waitForMove) along what should be real X; c.calibrateSet(2); c.calibrateCalc();
%   c.link([1 2]); move.
%
%   Against the simulator: start it in one terminal,
%     build/quaverton-sim --port-dir ~/.quaverton/ports --com 3
%   then in MATLAB or Octave, in the repository folder:
%     addpath build toolbox examples
%     calibrate_two_devices(3)
function angles = calibrate_two_devices(port)
  if nargin < 1, port = 3; end
  c = quaverton.Controller(port);
  closer = onCleanup(@() c.close());
  if ~all(ismember([1 2], c.ConnectedDevices))
    error('calibrate_two_devices:devices', 'COM%d: devices 1 and 2 must both be connected', port);
  end

  % Point 1: where both devices stand now.
  c.calibrateSet(1);
  fprintf('point 1 stored: device 1 at %s, device 2 at %s um\n', mat2str(c.position(1)), ...
          mat2str(c.position(2)));

  % Along what should be real X: device 1 along its own +X, device 2 along its own (+X, +Y).
  % Each move is waited for, so that the point stores where the devices really stand.
  c.moveBy(1, [200 0 0]);
  c.waitForMove(1);
  c.moveBy(2, [100 100 0]);
  c.waitForMove(2);
  c.select(1);
  c.calibrateSet(2);
  fprintf('point 2 stored: device 1 at %s, device 2 at %s um\n', mat2str(c.position(1)), ...
          mat2str(c.position(2)));

  c.calibrateCalc();
  angles = [c.deviceAngle(1), c.deviceAngle(2)];
  fprintf('device angles: device 1 %.2f, device 2 %.2f degrees\n', angles(1), angles(2));

  % Linked, a move of device 1 along real X takes device 2 along its diagonal.
  c.link([1 2]);
  before = c.position(2);
  c.moveRealBy(1, [100 0 0]);
  c.waitForMove(1);
  % Off before device 2 is selected to be checked: with linking on, the poller could take what
  % it then reads of device 2 for a move by hand and pass that on to device 1.
  c.unlink();
  after = c.waitForMove(2);
  fprintf('device 1 moved 100 um along real X; device 2 moved by %s um\n', ...
          mat2str(round((after - before) * 100) / 100));
end
