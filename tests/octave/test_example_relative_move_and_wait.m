% test_example_relative_move_and_wait  The example moves device 1 by its displacement and
% returns once the controller has it there.
% sim: --com 3 --ack-immediate
function test_example_relative_move_and_wait()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  addpath(fullfile(root, 'toolbox'), fullfile(root, 'examples'), '-end');
  result = relative_move_and_wait(3, 1, [200 -100.03 0]);
  assert(isequal(result.before, [10000 10000 5000]), 'before %s', mat2str(result.before));
  % -100.03 um is -1600.48 microsteps: 158400 (9900 um) are sent.
  assert(isequal(result.after, [10200 9900 5000]), 'after %s', mat2str(result.after));
  assert(isequal(controller_position(3, 1), result.after));
end
