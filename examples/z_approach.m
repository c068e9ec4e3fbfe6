% z_approach  Lower a device's Z in equal steps, waiting at each step.
%
%   zs = z_approach(port, device, stepUm, steps) opens the controller on COM<port> (default 3)
%   and moves the device (default 1) down in Z by stepUm micrometres (default 50) at a time,
%   steps times (default 5). After each step it waits until the device is at rest there and
%   prints its Z. Returns the Z (um) after each step. The controller is closed at the end.
%
%   An approach to a surface in small steps lets you stop in time: press Ctrl-C during a wait
%   and the device halts at the end of its current step (at most stepUm on). Ctrl-C also ends
%   this function, which closes the controller on its way out; to halt the device at once, or to
%   see where it stopped, open it again at the prompt:
%     c = quaverton.Controller(3); c.stop(); c.position(1)
%
%   Against the simulator: start it in one terminal,
%     build/quaverton-sim --port-dir ~/.quaverton/ports --com 3
%   then in MATLAB or Octave, in the repository folder:
%     addpath build toolbox examples
%     z_approach(3)
function zs = z_approach(port, device, stepUm, steps)
  if nargin < 1, port = 3; end
  if nargin < 2, device = 1; end
  if nargin < 3, stepUm = 50; end
  if nargin < 4, steps = 5; end
  c = quaverton.Controller(port);
  closer = onCleanup(@() c.close());

  start = c.position(device);
  fprintf('COM%d, device %d: Z %.2f um; %d steps of %g um down\n', port, device, start(3), ...
          steps, stepUm);
  zs = zeros(1, steps);
  for k = 1:steps
    c.moveBy(device, [0 0 -stepUm]);
    p = c.waitForMove(device);
    zs(k) = p(3);
    fprintf('  step %d: Z %.2f um\n', k, zs(k));
  end
  fprintf('lowered by %.2f um\n', start(3) - zs(end));
end
