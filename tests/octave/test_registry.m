% test_registry  Handles and ports with real units: same port same handle, slot reuse, all slots
% taken, held ports listed negative, and unloading closing every unit.
% sim: --com 1
% sim: --com 2
% sim: --com 3
% sim: --com 4 --devices 1,2
% sim: --com 5
% sim: --com 6
% sim: --com 7
% sim: --com 8
% sim: --com 9
function test_registry()
  [~, list] = QuavertonMex('GetAvailablePorts');
  assert(isequal(list, 1:9), 'free ports %s', mat2str(list));

  assert(QuavertonMex('InitializeUnit', 4) == 1);
  assert(QuavertonMex('InitializeUnit', 4) == 1);  % the same unit, nothing opened again
  assert(isequal(QuavertonMex('GetDeviceMask', 1), [1 1 0 0]));
  [n, list] = QuavertonMex('GetAvailablePorts');  % held by this module's own unit
  assert(n == 9 && isequal(list, [1 2 3 -4 5 6 7 8 9]), 'ports %s', mat2str(list));

  % A freed slot goes to the next unit opened.
  assert(QuavertonMex('InitializeUnit', 1) == 2);
  assert(QuavertonMex('InitializeUnit', 2) == 3);
  assert(QuavertonMex('CloseUnit', 2) == 0);
  assert(QuavertonMex('GetDeviceStatus', 2) == -1);
  assert(QuavertonMex('InitializeUnit', 3) == 2);

  % A failed open changes nothing.
  assert(QuavertonMex('InitializeUnit', 20) == 2);
  assert(QuavertonMex('InitializeUnit', 5) == 4);

  % All eight taken: a new port gets 0, an open unit's port still its handle.
  for port = 6:9
    assert(QuavertonMex('InitializeUnit', port) == port - 1);
  end
  assert(QuavertonMex('InitializeUnit', 1) == 0);
  assert(strcmp(QuavertonMex('GetLastStatus'), 'QuavertonMex:allSlotsTaken'));
  assert(QuavertonMex('InitializeUnit', 20) == 0);  % not even tried
  assert(QuavertonMex('InitializeUnit', 9) == 8);
  assert(QuavertonMex('InitializeUnit', 4) == 1);
  [~, list] = QuavertonMex('GetAvailablePorts');
  assert(isequal(list, [1, -(2:9)]), 'ports %s', mat2str(list));

  % A handle of 2.9 is handle 2.
  assert(QuavertonMex('GetVersion', 2.9) == QuavertonMex('GetVersion', 2));
  assert(QuavertonMex('GetVersion', 2) > 0);

  % Unloading the module closes every unit and frees every port.
  clear QuavertonMex;
  [~, list] = QuavertonMex('GetAvailablePorts');
  assert(isequal(list, 1:9), 'ports after unloading %s', mat2str(list));
  assert(QuavertonMex('GetDeviceStatus', 1) == -1);
end
