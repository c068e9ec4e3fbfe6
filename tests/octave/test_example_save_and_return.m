% test_example_save_and_return  The example brings the device back to the saved position.
% sim: --com 3 --ack-immediate --pos 1:160000,150000,80000
function test_example_save_and_return()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  addpath(fullfile(root, 'toolbox'), fullfile(root, 'examples'), '-end');
  result = save_and_return(3);
  assert(isequal(result.saved, [10000 9375 5000]), 'saved %s', mat2str(result.saved));
  assert(isequal(result.away, result.saved + [500 300 -200]), 'away %s', mat2str(result.away));
  assert(isequal(result.back, result.saved), 'back %s', mat2str(result.back));
  assert(isequal(controller_position(3, 1), result.saved));
end
