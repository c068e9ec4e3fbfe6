% soak_faults  The calls of an open unit under each of the simulated controller's faults, each
% call's time against the bound that the module's own limits give it, and the time the unit
% takes to come back once the fault is over.
%
% Bounds, from the transaction rules: a frame goes out byte by byte (10 ms after each byte of a
% longer frame); a reply is waited for at most its time limit (2 s here) and one read slice
% (a fifth of it) more; a read ends on an empty read and its 50 ms sleep; the 60 ms pause
% follows; no fault here keeps the line busy, so the discard before a write ends at its first
% empty read (20 ms). A position update asks twice when the first reply is no use; a command
% that parks the poller waits out one such cycle and the poll interval (at most 256 ms). Every
% bound has 0.1 s more for the scheduler of a loaded machine.
%
% sim: --com 5 --devices 1,2
function soak_faults()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'tests', 'octave'));
  byte = 10 / 128000;
  tx = @(out) 0.020 + out * byte + (out > 1) * out * 0.010 + 1.2 * 2.0 + 0.050 + 0.060;
  query = tx(1);
  cycle = 2 * query + 0.256;
  slack = 0.1;
  % name, call, bound
  calls = {
    'GetCurrentPosition (cached)', @(h, x) QuavertonMex('GetCurrentPosition', h, 1), 0.05
    'UpdateCurrentPosition', @(h, x) QuavertonMex('UpdateCurrentPosition', h), 4 * query + slack
    'SetCurrentDevice', @(h, x) QuavertonMex('SetCurrentDevice', h, 1), cycle + tx(2) + slack
    'SetCurrentPosition', @(h, x) QuavertonMex('SetCurrentPosition', h, 1, x, 10000, 5000), ...
        cycle + tx(13) + slack
    'CommandInterrupt', @(h, x) QuavertonMex('CommandInterrupt', h), cycle + tx(1) + slack
  };
  % name, simulator commands that start the fault, command repeated before each call ('' none)
  faults = {
    'healthy', {}, ''
    'silent', {'silent on'}, ''
    'short replies (truncate 3)', {'truncate 3'}, ''
    'long replies (extra 4)', {'extra 4'}, ''
    'late within the limit (delay 1500)', {'delay 1500'}, ''
    'late past the limit (delay 2600)', {'delay 2600'}, ''
    'gapped (byte-gap 120)', {'byte-gap 120'}, ''
    'garbled (garbage before each reply)', {}, 'garbage AA 55 0D 43 FF'
    'line pulled mid-move (drop, restore)', {}, ''
  };
  recovery_bound = 2 * cycle + slack;

  h = QuavertonMex('InitializeUnit', 5);
  assert(h == 1, 'InitializeUnit gave %g', h);
  x = 10000;
  assert(QuavertonMex('SetCurrentPosition', h, 1, x, 10000, 5000) == 0);
  pause(1);  % the move of 6 mm is over
  all_ok = true;
  for f = 1:rows(faults)
    name = faults{f, 1};
    if strncmp(name, 'line pulled', 11)
      % A 1.5 mm move (0.5 s of travel, acknowledged at its end) with the line pulled half-way.
      ctl = getenv('QUAVERTON_SIM_CTL_COM5');
      system(sprintf('(sleep 0.25; echo drop > ''%s'') &', ctl));
      t = tic();
      QuavertonMex('SetCurrentPosition', h, 1, x + 1500, 10000, 5000);
      all_ok = soak_row('faults', [name, ': the move under way'], toc(t), ...
                        cycle + tx(13) + slack, toc(t) <= cycle + tx(13) + slack) && all_ok;
      pause(0.5);
    end
    for c = faults{f, 2}
      sim_control(5, c{1});
    end
    for c = 1:rows(calls)
      if !isempty(faults{f, 3})
        sim_control(5, faults{f, 3});
      end
      x = 10000 + 0.0625 * mod(c + f, 2);  % one microstep to and fro
      t = tic();
      answer = calls{c, 2}(h, x);
      took = toc(t);
      assert(isa(answer, 'double') && isreal(answer) && !isempty(answer), '%s, %s: answer %s', ...
             name, calls{c, 1}, class(answer));
      all_ok = soak_row('faults', [name, ': ', calls{c, 1}], took, calls{c, 3}, ...
                        took <= calls{c, 3}) && all_ok;
    end
    % Over: the unit is online again within two poll cycles, and a move reaches the device.
    t = tic();
    if strncmp(name, 'line pulled', 11)
      sim_control(5, 'restore');
    else
      sim_control(5, 'healthy');
    end
    while QuavertonMex('GetDeviceStatus', h) != 1 && toc(t) < 3 * recovery_bound
      pause(0.01);
    end
    back = toc(t);
    moved = QuavertonMex('SetCurrentPosition', h, 1, 10000, 10000, 5000) == 0;
    pause(0.7);  % any travel left over from the pulled line's move is over too
    state = sim_control(5, 'state');
    there = !isempty(strfind(strjoin(state, "\n"), 'device 1 connected 160000 160000 80000'));
    all_ok = soak_row('faults', [name, ': online again, then a move made'], back, ...
                      recovery_bound, back <= recovery_bound && moved && there) && all_ok;
  end
  assert(QuavertonMex('CloseUnit', h) == 0);
  assert(all_ok, 'a call took longer than its bound, or the unit did not come back');
end
