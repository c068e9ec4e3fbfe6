% two_devices_together  Link two devices and move them as one.
%
%   result = two_devices_together(port, delta) opens the controller on COM<port> (default 3;
%   devices 1 and 2 connected), links devices 1 and 2, and moves device 1 by delta micrometres
%   (default [300 -150 0]): device 2 follows by the same displacement (in the real frame; both
%   are mounted the same way here). It waits for both, switches linking off, prints what it does
%   and closes the controller. result has the fields before and after (2x3, one row a device).
%
%   The module moves the linked device first and the leader after it (or the other way round
%   when the leader's X decreases), with a select and a short settle time for each.
%
%   Against the simulator: start it in one terminal,
%     build/quaverton-sim --port-dir ~/.quaverton/ports --com 3
%   then in MATLAB or Octave, in the repository folder:
%     addpath build toolbox examples
%     two_devices_together(3)
function result = two_devices_together(port, delta)
  if nargin < 1, port = 3; end
  if nargin < 2, delta = [300 -150 0]; end
  c = quaverton.Controller(port);
  closer = onCleanup(@() c.close());
  if ~all(ismember([1 2], c.ConnectedDevices))
    error('two_devices_together:devices', 'COM%d: devices 1 and 2 must both be connected', port);
  end

  result.before = [c.position(1); c.position(2)];
  fprintf('COM%d: device 1 at %s, device 2 at %s um\n', port, mat2str(result.before(1, :)), ...
          mat2str(result.before(2, :)));
  c.link([1 2]);
  fprintf('devices 1 and 2 linked; moving device 1 by %s um\n', mat2str(delta));
  c.moveBy(1, delta);
  c.waitForMove(1);
  % Off before device 2 is selected to be checked: with linking on, the poller could take what
  % it then reads of device 2 for a move by hand and pass that on to device 1.
  c.unlink();
  c.waitForMove(2);
  result.after = [c.position(1); c.position(2)];
  fprintf('device 1 now at %s, device 2 at %s um (moved by %s and %s)\n', ...
          mat2str(result.after(1, :)), mat2str(result.after(2, :)), ...
          mat2str(result.after(1, :) - result.before(1, :)), ...
          mat2str(result.after(2, :) - result.before(2, :)));
end
