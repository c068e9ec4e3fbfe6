% soak_fuzz  The long form of test_gateway_fuzz_seeds: QUAVERTON_SOAK_CALLS seeded calls (100000)
% against an open unit, 10000 to a seed, each seed on a new unit, with the checks of
% fuzz_open_unit.m after every call and at the end of every seed.
%
% sim: --com 5 --devices 1,2 --ack-immediate --speed 1000000
function soak_fuzz()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'tests', 'octave'));
  total = soak_number('QUAVERTON_SOAK_CALLS', 100000);
  per_seed = min(total, 10000);
  calls = 0;
  moves = 0;
  seed = 1000;
  started = tic();
  while calls < total
    seed = seed + 1;
    h = QuavertonMex('InitializeUnit', 5);
    assert(h == 1, 'seed %d: InitializeUnit gave %g', seed, h);
    sim_control(5, 'clear');
    stats = fuzz_open_unit(h, 5, seed, min(per_seed, total - calls));
    assert(QuavertonMex('CloseUnit', h) == 0);
    calls = calls + stats.calls;
    moves = moves + stats.moves;
    printf('fuzz: seed %d, %d calls so far, %d moving frames, %.0f s\n', seed, calls, moves, ...
           toc(started));
    fflush(stdout);
  end
  soak_row('fuzz', sprintf('%d calls over seeds 1001-%d, %d moving frames', calls, seed, moves), ...
           sprintf('%.0f s', toc(started)), 'every check held', true);
end
