% test_example_z_approach  The example lowers Z step by step and waits at each step.
% sim: --com 3 --ack-immediate
function test_example_z_approach()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  addpath(fullfile(root, 'toolbox'), fullfile(root, 'examples'), '-end');
  zs = z_approach(3, 1, 40, 4);
  assert(isequal(zs, 5000 - 40 * (1:4)), 'Z after each step %s', mat2str(zs));
  assert(isequal(controller_position(3, 1), [10000 10000 4840]));
end
