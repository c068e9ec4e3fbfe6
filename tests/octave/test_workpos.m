% test_workpos  CommandWorkPos against the simulator: home, then the work position.
% sim: --com 3
function test_workpos()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));

  sim_control(3, 'clear');
  % Home (0, 0, 0) takes about 3.3 s, the work position (200000, 200000, 100000) about 4.2 s;
  % each is acknowledged when it ends.
  assert(QuavertonMex('CommandWorkPos', h) == 1);
  frames = sim_frames(3, true);
  letters = char(cellfun(@(f) f(1), frames));
  assert(strcmp(letters, 'HY'), 'frames %s', letters);
  for k = 1:40
    if isequal(QuavertonMex('GetCurrentPosition', h, 1), [12500 12500 6250])
      break;
    end
    pause(0.05);
  end
  p = QuavertonMex('GetCurrentPosition', h, 1);
  assert(isequal(p, [12500 12500 6250]), 'at %s', mat2str(p));
end
