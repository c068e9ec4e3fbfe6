% test_gateway_fuzz_seeds  Thousands of seeded calls of every command, well formed and not,
% against an open unit: Octave survives, every answer is a number of its command's shape, no frame
% that moves a device reaches the controller unless the call could have sent it, and the unit
% still follows the controller afterwards (fuzz_open_unit.m has the checks).
%
% The devices travel at 1 m/s, so that homing and CommandWorkPos never wait out a long travel.
% sim: --com 5 --devices 1,2 --ack-immediate --speed 1000000
function test_gateway_fuzz_seeds()
  % Each seed on a unit of its own: fuzz_open_unit(h, 5, seed, 1000) on a new unit replays one.
  for seed = [3 4 6]
    h = QuavertonMex('InitializeUnit', 5);
    assert(h == 1, 'seed %d: InitializeUnit gave %g', seed, h);
    sim_control(5, 'clear');
    stats = fuzz_open_unit(h, 5, seed, 1000);
    printf('seed %d: %d calls, %d moving frames, %.1f s\n', seed, stats.calls, stats.moves, ...
           stats.seconds);
    assert(QuavertonMex('CloseUnit', h) == 0);
  end
end
