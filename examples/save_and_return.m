% save_and_return  Remember where a device stands, move it away, and bring it back.
%
%   result = save_and_return(port, device, away) opens the controller on COM<port> (default 3),
%   stores the device's position (device 1 by default), moves it by away micrometres (default
%   [500 300 -200]), and returns it to the stored position, waiting after each move. Prints what
%   it does, closes the controller and returns a struct with saved, away and back ([x y z] um).
%
%   Against the simulator: start it in one terminal,
%     build/quaverton-sim --port-dir ~/.quaverton/ports --com 3
%   then in MATLAB or Octave, in the repository folder:
%     addpath build toolbox examples
%     save_and_return(3)
function result = save_and_return(port, device, away)
  if nargin < 1, port = 3; end
  if nargin < 2, device = 1; end
  if nargin < 3, away = [500 300 -200]; end
  c = quaverton.Controller(port);
  closer = onCleanup(@() c.close());

  result.saved = c.position(device);
  fprintf('COM%d, device %d: saved %s um\n', port, device, mat2str(result.saved));
  c.moveBy(device, away);
  result.away = c.waitForMove(device);
  fprintf('moved away to %s um\n', mat2str(result.away));
  c.moveTo(device, result.saved);
  result.back = c.waitForMove(device);
  fprintf('back at %s um\n', mat2str(result.back));
end
