% test_ports  GetAvailablePorts against real ports: ascending order, the count-only form,
% links that lead nowhere, and the runner's control channel to a simulator.
% sim: --com 12
% sim: --com 3
% sim: --com 1
function test_ports()
  % Links that lead nowhere are not ports.
  dir = getenv('QUAVERTON_PORT_DIR');
  symlink(fullfile(dir, 'missing-device'), fullfile(dir, 'COM7'));

  assert(QuavertonMex('GetAvailablePorts') == 3);
  [n, list] = QuavertonMex('GetAvailablePorts');
  assert(n == 3);
  assert(isequal(list, [1 3 12]), 'list %s', mat2str(list));

  % A line written to a simulator's control channel reaches its stdin; it answers on its output.
  out = getenv('QUAVERTON_SIM_OUT_COM3');
  before = numel(fileread(out));
  fid = fopen(getenv('QUAVERTON_SIM_CTL_COM3'), 'w');
  fprintf(fid, 'state\n');
  fclose(fid);
  for k = 1:40
    if numel(fileread(out)) > before
      break;
    end
    pause(0.05);
  end
  assert(numel(fileread(out)) > before, 'the simulator did not answer on %s', out);
end
