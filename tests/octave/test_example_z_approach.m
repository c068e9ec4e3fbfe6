% test_example_z_approach  The example lowers Z step by step and waits at each step.
% sim: --com 3 --ack-immediate
function test_example_z_approach()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  addpath(fullfile(root, 'toolbox'), fullfile(root, 'examples'), '-end');
  zs = z_approach(3, 1, 40, 4);
  assert(isequal(zs, 5000 - 40 * (1:4)), 'Z after each step %s', mat2str(zs));
  assert(isequal(controller_position(3, 1), [10000 10000 4840]));
end

% Where the controller reports the device, read afresh by a unit of our own; the example must
% have closed its unit (same port, same handle otherwise).
function p = controller_position(port, device)
  [~, list] = QuavertonMex('GetAvailablePorts');
  assert(isequal(list, port), 'ports %s (negative: in use)', mat2str(list));
  h = QuavertonMex('InitializeUnit', port);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  p = QuavertonMex('GetCurrentPosition', h, device);
  QuavertonMex('CloseUnit', h);
end
