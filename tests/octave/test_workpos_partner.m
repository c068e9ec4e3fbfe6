% sim: --com 3 --devices 1,2
% sim: --com 4 --devices 1,2
% CommandWorkPos on the second unit of a linked pair while the master passes a hand move on: the
% propagation selects the second unit's follower device and leaves it selected. The work
% position still goes to the device that was sent home, and the wait does not outlast the home
% (the homed device's position is read again once the poller was reading another device).
function test_workpos_partner()
  a = QuavertonMex('InitializeUnit', 3);
  b = QuavertonMex('InitializeUnit', 4);
  assert(a >= 1 && b >= 1, 'open: %d %d', a, b);
  c1 = onCleanup(@() QuavertonMex('CloseUnit', a));
  c2 = onCleanup(@() QuavertonMex('CloseUnit', b));
  assert(QuavertonMex('SetDualUnits', a, b) == 0);
  assert(QuavertonMex('SetLinkXY', a, 3) == 0);
  assert(QuavertonMex('SetLinkXY', b, 3) == 0);
  assert(QuavertonMex('GetCurrentDevice', b) == 1);
  pause(0.5);
  sim_control(4, 'clear');
  % 100 um on the master's device 1, passed on (to devices 2 of both units) while B homes.
  sim_control(3, 'knob 1 1600 0 0');
  t = tic();
  r = QuavertonMex('CommandWorkPos', b);
  took = toc(t);
  [id, message] = QuavertonMex('GetLastStatus');
  assert(r == 1, 'CommandWorkPos answered %d after %.1f s: %s %s', r, took, id, message);
  % The home (about 3.3 s), the follower's select and move, the work position (about 4.2 s).
  assert(took < 15, 'CommandWorkPos took %.1f s', took);
  frames = sim_frames(4, true);
  acts = frames(cellfun(@(f) any(f(1) == 'HYI'), frames));
  text = strjoin(cellfun(@(f) sprintf('%02X ', f), acts, 'UniformOutput', false), '| ');
  % The letter before Y that selects a device selects device 1.
  y = find(cellfun(@(f) f(1) == 'Y', acts), 1);
  assert(!isempty(y), 'no Y: %s', text);
  selects = find(cellfun(@(f) f(1) == 'I', acts(1:y)));
  assert(isempty(selects) || isequal(acts{selects(end)}, uint8([73 1])), ...
         'the work position went to another device: %s', text);
  work = [200000 200000 100000];
  deadline = time() + 10;
  while time() < deadline && !isequal(sim_device(4, 1), work)
    pause(0.1);
  end
  assert(isequal(sim_device(4, 1), work), 'B device 1 at %s', mat2str(sim_device(4, 1)));
  assert(!isequal(sim_device(4, 2), work), 'B device 2 went to the work position');
end
