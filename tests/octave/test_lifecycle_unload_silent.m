% test_lifecycle_unload_silent  clear QuavertonMex while eight controllers are silent ends in time:
% every poller, waiting on a query that gets no reply, stops waiting when it is asked to stop,
% and every port is free again afterwards.
% sim: --com 1 --devices 1
% sim: --com 2 --devices 1
% sim: --com 3 --devices 1
% sim: --com 4 --devices 1
% sim: --com 5 --devices 1
% sim: --com 6 --devices 1
% sim: --com 7 --devices 1
% sim: --com 8 --devices 1
function test_lifecycle_unload_silent()
  for round = 1:2
    open_all(round);
    for com = 1:8
      sim_control(com, 'silent on');
    end
    pause(0.5 + 0.4 * round);  % inside the 2 s reply waits, at a different point each round
    t = tic();
    clear QuavertonMex;
    took = toc(t);
    % A stop is seen within one read of the port and the pause after the transaction (about
    % 0.15 s); waiting the queries out would take seconds. Generous for a loaded machine.
    assert(took < 1.0, 'round %d: clear took %.2f s', round, took);
    for com = 1:8
      sim_control(com, 'healthy');
    end
  end
  % Every port free again (a held one would be listed negative).
  [n, ports] = QuavertonMex('GetAvailablePorts');
  assert(isequal(sort(ports(:)'), 1:8), 'ports after the unloads: %s', mat2str(ports));
end

function open_all(round)
  for com = 1:8
    h = QuavertonMex('InitializeUnit', com);
    assert(h == com, 'round %d: InitializeUnit(%d) gave %g', round, com, h);
  end
end
