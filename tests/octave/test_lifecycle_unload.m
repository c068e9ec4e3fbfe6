% test_lifecycle_unload  Unloading the module with units polling: clear, reload, clear all, exit.
% sim: --com 5 --devices 1
% sim: --com 6 --devices 1
function test_lifecycle_unload()
  for round = 1:3
    assert(QuavertonMex('InitializeUnit', 5) == 1, 'round %d', round);
    assert(QuavertonMex('InitializeUnit', 6) == 2, 'round %d', round);
    pause(0.2);  % both pollers in their cycles
    % The exit hook stops both pollers and closes both ports; the reloaded module starts with
    % an empty registry, and it can only reopen the ports if nothing holds them any more.
    clear QuavertonMex;
  end

  assert(QuavertonMex('InitializeUnit', 5) == 1);
  before = QuavertonMex('GetCurrentPosition', 1, 1);
  fid = fopen(getenv('QUAVERTON_SIM_CTL_COM5'), 'w');
  fprintf(fid, 'knob 1 160 0 0\n');
  fclose(fid);
  t = tic;
  while isequal(QuavertonMex('GetCurrentPosition', 1, 1), before) && toc(t) < 5
    pause(0.01);
  end
  assert(~isequal(QuavertonMex('GetCurrentPosition', 1, 1), before), 'reloaded unit not polling');
  assert(QuavertonMex('CloseUnit', 1) == 0);

  assert(QuavertonMex('InitializeUnit', 6) == 1);
  clear all;
  assert(QuavertonMex('InitializeUnit', 6) == 1);

  % Left open: leaving Octave runs the exit hook, which must join the poller before the module
  % goes; the runner fails the test if Octave does not end cleanly.
  assert(QuavertonMex('InitializeUnit', 5) == 2);
end
