% test_example_calibration  The calibration example runs against the simulator and finds the
% angles that make both devices' displacements real X.
% sim: --com 3 --devices 1,2
function test_example_calibration()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  addpath(fullfile(root, 'toolbox'), fullfile(root, 'examples'), '-end');
  angles = calibrate_two_devices(3);
  assert(abs(angles(1)) < 1e-9 && abs(angles(2) + 45) < 1e-9, 'angles %s', mat2str(angles));
  % The example closed its unit: the port is free again.
  [~, list] = QuavertonMex('GetAvailablePorts');
  assert(isequal(list, 3), 'ports %s', mat2str(list));
end
