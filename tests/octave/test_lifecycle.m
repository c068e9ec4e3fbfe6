% test_lifecycle  A unit opened, identified, polled and closed: what Octave reads back from it.
% sim: --com 3 --firmware 3.30 --devices 1,2 --active 2 --pos 2:16000,32000,48000
function test_lifecycle()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h == 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  assert(QuavertonMex('InitializeUnit', 3) == h);  % the same port: the same unit

  assert(QuavertonMex('GetVersion', h) == 330);
  assert(isequal(QuavertonMex('GetDeviceMask', h), [1 1 0 0]));
  assert(QuavertonMex('GetCurrentDevice', h) == 2);
  assert(QuavertonMex('GetDeviceStatus', h) == 1);
  start = QuavertonMex('GetCurrentPosition', h, 2);
  assert(isequal(start, [1000 2000 3000]), 'position %s', mat2str(start));

  % A hand move of 100 um in X (33 ms of travel) shows up through the poller alone: within the
  % travel, one interval of 64 ms and one cycle (query, reply, 60 ms pause), with slack for a
  % shared machine.
  simulator_command(3, 'knob 2 1600 0 0');
  t = tic;
  target = start + [100 0 0];
  while ~isequal(QuavertonMex('GetCurrentPosition', h, 2), target) && toc(t) < 5
    pause(0.005);
  end
  seen = toc(t);
  assert(isequal(QuavertonMex('GetCurrentPosition', h, 2), target), 'knob not seen in 5 s');
  printf('knob seen after %.3f s\n', seen);
  assert(seen < 1.0, 'knob seen after %.3f s', seen);

  assert(QuavertonMex('CloseUnit', h) == 0);
  assert(QuavertonMex('GetDeviceStatus', h) == -1);
  [~, ports] = QuavertonMex('GetAvailablePorts');
  assert(any(ports == 3), 'port 3 still held: %s', mat2str(ports));

  assert(QuavertonMex('InitializeUnit', 4) == 2);  % no such port
  assert(QuavertonMex('GetDeviceStatus', 1) == -1);  % and no unit left behind
end

function simulator_command(com, line)
  fid = fopen(getenv(sprintf('QUAVERTON_SIM_CTL_COM%d', com)), 'w');
  assert(fid >= 0, 'no control channel for COM%d', com);
  fprintf(fid, '%s\n', line);
  fclose(fid);
end
