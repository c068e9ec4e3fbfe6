% test_example_two_devices_together  The example moves device 1 and, linked, device 2 by the
% same displacement, from different starting points.
% sim: --com 3 --ack-immediate --devices 1,2 --pos 2:120000,140000,60000
function test_example_two_devices_together()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  addpath(fullfile(root, 'toolbox'), fullfile(root, 'examples'), '-end');
  delta = [300 -150 0];
  result = two_devices_together(3, delta);
  before = [10000 10000 5000; 7500 8750 3750];
  assert(isequal(result.before, before), 'before %s', mat2str(result.before));
  assert(isequal(result.after, before + [delta; delta]), 'after %s', mat2str(result.after));
  assert(isequal([controller_position(3, 1); controller_position(3, 2)], result.after));
end
