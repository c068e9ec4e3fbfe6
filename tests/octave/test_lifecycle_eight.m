% test_lifecycle_eight  Eight units open at once, each on its own simulated controller.
% sim: --com 1 --devices 1 --pos 1:1600,3200,4800
% sim: --com 2 --devices 1 --pos 1:3200,6400,9600
% sim: --com 3 --devices 1 --pos 1:4800,9600,14400
% sim: --com 4 --devices 1 --pos 1:6400,12800,19200
% sim: --com 5 --devices 1 --pos 1:8000,16000,24000
% sim: --com 6 --devices 1 --pos 1:9600,19200,28800
% sim: --com 7 --devices 1 --pos 1:11200,22400,33600
% sim: --com 8 --devices 1 --pos 1:12800,25600,38400
function test_lifecycle_eight()
  for com = 1:8
    assert(QuavertonMex('InitializeUnit', com) == com, 'COM%d', com);
  end
  % Every unit reads its own controller (positions are COM number x (100, 200, 300) um), and
  % every poller keeps it online.
  pause(0.5);
  for h = 1:8
    p = QuavertonMex('GetCurrentPosition', h, 1);
    assert(isequal(p, h * [100 200 300]), 'unit %d at %s', h, mat2str(p));
    assert(QuavertonMex('GetDeviceStatus', h) == 1, 'unit %d offline', h);
  end
  [~, ports] = QuavertonMex('GetAvailablePorts');
  assert(isequal(ports, -(1:8)), 'ports %s', mat2str(ports));

  for h = 1:8
    assert(QuavertonMex('CloseUnit', h) == 0);
  end
  [~, ports] = QuavertonMex('GetAvailablePorts');
  assert(isequal(ports, 1:8), 'ports after closing %s', mat2str(ports));
end
