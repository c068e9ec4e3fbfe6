% sim: --com 3 --devices 1 --speed 500
% sim: --com 4 --devices 1
% A commanded diagonal move that outlasts its acknowledgement wait ends at its corrected target
% (the readings on its way are travel, not a hand move to correct), and a move on a pulled line
% answers -1 with the line down and the cache as it was.
function test_motion_truth()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'open COM3: %d', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  p = QuavertonMex('GetCurrentPosition', h, 1);
  assert(QuavertonMex('SetDiagonalMode', h, 1, 'X-Z', 45) == 0);
  % +3000 um in X at 500 um/s: six seconds of travel, Z along with it.
  assert(QuavertonMex('SetCurrentPosition', h, 1, p(1) + 3000, p(2), p(3)) == 0);
  target = [p(1) + 3000, p(2), p(3) + 3000];
  % Right after the command the cache shows the target: wait out the travel first.
  pause(6.5);
  deadline = time() + 10;
  q = QuavertonMex('GetCurrentPosition', h, 1);
  while time() < deadline && any(abs(q - target) > 1e-9)
    pause(0.2);
    q = QuavertonMex('GetCurrentPosition', h, 1);
  end
  pause(1);  % a few more polls: nothing may move it on
  q = QuavertonMex('GetCurrentPosition', h, 1);
  assert(max(abs(q - target)) < 1e-9, 'ended at [%g %g %g], not [%g %g %g]', q, target);

  k = QuavertonMex('InitializeUnit', 4);
  assert(k >= 1 && k <= 8, 'open COM4: %d', k);
  cleanup2 = onCleanup(@() QuavertonMex('CloseUnit', k));
  before = QuavertonMex('GetCurrentPosition', k, 1);
  sim_control(4, 'drop');
  r = QuavertonMex('SetCurrentPosition', k, 1, before(1) + 100, before(2), before(3));
  [id, message] = QuavertonMex('GetLastStatus');
  assert(r == -1, 'a move on a pulled line answered %d', r);
  assert(strcmp(id, 'QuavertonMex:lineDown'), 'status %s: %s', id, message);
  assert(isequal(QuavertonMex('GetCurrentPosition', k, 1), before), 'the cache changed');
end
