% controller_position  Where the controller reports a device, read afresh by a unit of our own.
%
%   p = controller_position(port, device) checks that no unit of this session holds the port
%   (an example must close its own), opens it, reads the device's position and closes it again.
function p = controller_position(port, device)
  [~, list] = QuavertonMex('GetAvailablePorts');
  assert(isequal(list, port), 'ports %s (negative: in use)', mat2str(list));
  h = QuavertonMex('InitializeUnit', port);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  p = QuavertonMex('GetCurrentPosition', h, device);
  QuavertonMex('CloseUnit', h);
end
