% relative_move_and_wait  Move a device by a displacement and wait until it is there.
%
%   result = relative_move_and_wait(port, device, delta) opens the controller on COM<port>
%   (default 3), moves the device (default 1) by delta micrometres in its own frame (default
%   [200 -100 0]), waits until the controller reports it at rest at the target, prints what it
%   does and closes the controller. result has the fields before, target and after ([x y z] um).
%
%   Against the simulator: start it in one terminal,
%     build/quaverton-sim --port-dir ~/.quaverton/ports --com 3
%   then in MATLAB or Octave, in the repository folder:
%     addpath build toolbox examples
%     relative_move_and_wait(3)
function result = relative_move_and_wait(port, device, delta)
  if nargin < 1, port = 3; end
  if nargin < 2, device = 1; end
  if nargin < 3, delta = [200 -100 0]; end
  c = quaverton.Controller(port);
  closer = onCleanup(@() c.close());  % also when something below fails

  result.before = c.position(device);
  fprintf('COM%d, device %d at %s um\n', port, device, mat2str(result.before));
  c.moveBy(device, delta);
  result.target = result.before + delta;
  fprintf('moving by %s um to %s um\n', mat2str(delta), mat2str(result.target));
  clock = tic();
  result.after = c.waitForMove(device);
  fprintf('there after %.1f s: %s um\n', toc(clock), mat2str(result.after));
end
