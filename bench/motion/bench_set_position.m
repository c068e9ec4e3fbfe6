% bench_set_position  SetCurrentPosition from Octave as a user calls it: back to back, and spaced
% 0.3 to 0.55 s apart, against the protocol's floor with the serial port's rules. Prints BENCH
% lines: the mean against the floor (back to back also against the floor of a burst that lets a
% position query out every second), the share of calls that waited, and the position queries the
% controller got during the burst.
%
% Run by scripts/bench.sh (through tests/octave/run_octave_test.sh, which starts the simulator).
% The controller acknowledges at once, so the time is the module's and the wire's.
% Last, the same burst with a safe box set, for the cost of its check.
% sim: --com 3 --ack-immediate
function bench_set_position()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..'), fullfile(here, '..', '..', 'tests', 'octave'));
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));

  x = [10000 10000.0625];  % one microstep to and fro
  move = @(k) assert(QuavertonMex('SetCurrentPosition', h, 1, x(mod(k, 2) + 1), 10000, 5000) == 0);
  move_floor = bench_floor('move');
  move(0);

  sim_control(3, 'clear');
  t = bench_calls(move, 40, []);
  [polls, gap] = bench_query_gap(3);
  bench_calls('report', 'move from Octave, back to back', t, move_floor, bench_floor('burst', move_floor));
  printf('BENCH|move from Octave, back to back: position queries|%d in %d calls, longest gap %.0f ms|a query every second|-\n', ...
         polls, numel(t), 1000 * gap);

  t = bench_calls(move, 30, [0.3 0.55]);
  bench_calls('report', 'move from Octave, spaced 0.3-0.55 s', t, move_floor);

  % The same moves inside a safe box: the check costs a few comparisons beside the frame.
  assert(QuavertonMex('SetTravelLimits', h, 1, [9000 11000 9000 11000 4000 6000]) == 0);
  t = bench_calls(move, 40, []);
  bench_calls('report', 'move in a safe box, back to back', t, move_floor, bench_floor('burst', move_floor));
end
