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
  parked = 15 * byte + 0.060 + 0.064;          % the poller's fresh query, its pause, its sleep
  move = 13 * (byte + 0.010) + byte + 0.060;   % paced frame, one-byte reply, pause
  floor_s = parked + move;

  n = 30;
  x = [10000 10000.0625];
  QuavertonMex('SetCurrentPosition', h, 1, x(1), 10000, 5000);
  t = zeros(1, n);
  for k = 1:n
    t0 = tic();
    r = QuavertonMex('SetCurrentPosition', h, 1, x(mod(k, 2) + 1), 10000, 5000);
    t(k) = toc(t0);
    assert(r == 0);
  end
  printf('SetCurrentPosition from Octave, %d calls back to back\n', n);
  printf('  mean %.1f ms, median %.1f ms, min %.1f ms, max %.1f ms\n', ...
         1000 * mean(t), 1000 * median(t), 1000 * min(t), 1000 * max(t));
  printf('  floor %.1f ms (parked poller %.1f + move %.1f)\n', 1000 * floor_s, ...
         1000 * parked, 1000 * move);
  printf('  ratio mean/floor %.3f, median/floor %.3f\n', mean(t) / floor_s, median(t) / floor_s);
end
