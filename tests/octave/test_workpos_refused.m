% test_workpos_refused  CommandWorkPos when the home move never reaches the origin: it gives up
% after its wait limit with -1 and never sends the work position.
% sim: --com 3 --home 100000,100000,100000
function test_workpos_refused()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));

  sim_control(3, 'clear');
  t0 = tic();
  r = QuavertonMex('CommandWorkPos', h);
  elapsed = toc(t0);
  assert(r == -1, 'CommandWorkPos gave %g', r);
  assert(strcmp(QuavertonMex('GetLastStatus'), 'QuavertonMex:notHome'));
  assert(elapsed >= 90 && elapsed < 110, 'gave up after %.1f s', elapsed);
  frames = sim_frames(3, true);
  letters = char(cellfun(@(f) f(1), frames));
  assert(strcmp(letters, 'H'), 'frames %s', letters);
  % The unit still works afterwards.
  assert(QuavertonMex('GetDeviceStatus', h) == 1);
end
