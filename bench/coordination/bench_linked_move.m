% bench_linked_move  A linked move across a dual pair from Octave as a user calls it: the master's
% leader (device 1 of COM3) moved by SetCurrentPosition, back to back and spaced 0.3 to 0.55 s
% apart, with 1 follower (device 1 of COM4) and with 3 (device 2 of COM3, devices 1 and 2 of
% COM4), against the protocol's floor for it with the serial port's rules. Prints BENCH lines
% (bench_calls), and the position queries the partner got during the back-to-back calls.
%
% Run by scripts/bench.sh. The controllers acknowledge at once, so no travel is in the figure.
% sim: --com 3 --ack-immediate --devices 1,2
% sim: --com 4 --ack-immediate --devices 1,2
function bench_linked_move()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..'), fullfile(here, '..', '..', 'tests', 'octave'));
  a = QuavertonMex('InitializeUnit', 3);
  b = QuavertonMex('InitializeUnit', 4);
  assert(a >= 1 && b >= 1, 'InitializeUnit gave %g and %g', a, b);
  cleanup = onCleanup(@() close_both(a, b));
  assert(QuavertonMex('SetDualUnits', a, b) == 0);

  x = [10000 10000.0625];  % one microstep to and fro
  move = @(k) assert(QuavertonMex('SetCurrentPosition', a, 1, x(mod(k, 2) + 1), 10000, 5000) == 0);
  cases = {1, 1, 1; 3, 3, 3};  % followers, members on A, members on B
  for c = 1:rows(cases)
    [k, on_a, on_b] = cases{c, :};
    assert(QuavertonMex('SetLinkXY', b, on_b) == 0);
    assert(QuavertonMex('SetLinkXY', a, on_a) == 0);  % last: the master takes both references
    move(0);
    linked_floor = bench_floor('linked', k);
    what = sprintf('linked move across a pair from Octave, %d follower%s', k, plural(k));

    sim_control(4, 'clear');
    t = bench_calls(move, 8, []);
    [polls, gap] = bench_query_gap(4);
    bench_calls('report', [what ', back to back'], t, linked_floor, ...
                bench_floor('burst', linked_floor));
    printf('BENCH|%s, back to back: partner''s position queries|%d in %d calls, longest gap %.0f ms|a query every second|-\n', ...
           what, polls, numel(t), 1000 * gap);

    t = bench_calls(move, 6, [0.3 0.55]);
    bench_calls('report', [what ', spaced 0.3-0.55 s'], t, linked_floor);
  end
end

function close_both(a, b)
  QuavertonMex('CloseUnit', a);
  QuavertonMex('CloseUnit', b);
end

function s = plural(k)
  s = '';
  if k > 1
    s = 's';
  end
end
