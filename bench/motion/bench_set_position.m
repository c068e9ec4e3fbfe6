% bench_set_position  SetCurrentPosition from Octave, back to back, against the protocol's floor.
%
% Run: cmake --build build --target bench_motion_octave (or tests/octave/run_octave_test.sh with
% this file). The controller acknowledges at once, so the time is the module's and the wire's.
% sim: --com 3 --ack-immediate
function bench_set_position()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));

  byte = 10 / 128000;                          % 8N1 at 128000 baud
  move = 13 * (byte + 0.010) + byte + 0.060;   % paced frame, one-byte reply, pause
  cycle = 15 * byte + 0.060 + 0.064;           % a poller cycle: query, pause, interval sleep
  serial = 0.020 + 0.020 + 0.050;              % the port's discard and end-of-burst read, each
                                               % transaction
  % A call that follows the last within the poller's 1 ms pause check finds it still parked;
  % otherwise the poller has started a cycle, which the call waits out.
  floors = [move, cycle + move];
  with_port = [move + serial, cycle + move + 2 * serial];

  n = 40;
  x = [10000 10000.0625];
  QuavertonMex('SetCurrentPosition', h, 1, x(1), 10000, 5000);
  t = zeros(1, n);
  for k = 1:n
    t0 = tic();
    r = QuavertonMex('SetCurrentPosition', h, 1, x(mod(k, 2) + 1), 10000, 5000);
    t(k) = toc(t0);
    assert(r == 0);
  end
  printf('SetCurrentPosition from Octave, %d calls back to back: mean %.1f ms\n', n, 1000 * mean(t));
  names = {'poller still parked', 'poller cycle waited out'};
  mid = mean(with_port);
  groups = {t(t < mid), t(t >= mid)};
  for c = 1:2
    g = groups{c};
    if isempty(g)
      continue;
    end
    printf('  %-24s %2d calls, median %.1f ms; floor %.1f ms (ratio %.3f), ', names{c}, ...
           numel(g), 1000 * median(g), 1000 * floors(c), median(g) / floors(c));
    printf('with the port''s read rules %.1f ms (ratio %.3f)\n', 1000 * with_port(c), ...
           median(g) / with_port(c));
  end
end
