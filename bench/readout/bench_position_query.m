% bench_position_query  GetCurrentPosition from Octave against a do-nothing MEX of the same call.
%
% Run by scripts/bench.sh (through tests/octave/run_octave_test.sh, which starts the simulator);
% QuavertonNull.mex comes from cmake --build build --target bench_null_mex. Both are timed in
% alternate blocks of the same loop, so that the machine's drift falls on both alike; the figure
% is the median block. Prints a BENCH line for the table.
% sim: --com 3 --ack-immediate
function bench_position_query()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  addpath(fullfile(fileparts(which('QuavertonMex')), 'bench', 'readout'));
  assert(exist('QuavertonNull') == 3, 'QuavertonNull.mex is not built (target bench_null_mex)');

  per_block = 5000;
  blocks = 21;
  module = zeros(1, blocks);
  null = zeros(1, blocks);
  for k = 1:1000  % both loaded and warm
    p = QuavertonMex('GetCurrentPosition', h, 1);
    p = QuavertonNull('GetCurrentPosition', h, 1);
  end
  for b = 1:blocks
    t = tic();
    for k = 1:per_block
      p = QuavertonMex('GetCurrentPosition', h, 1);
    end
    module(b) = toc(t) / per_block;
    t = tic();
    for k = 1:per_block
      p = QuavertonNull('GetCurrentPosition', h, 1);
    end
    null(b) = toc(t) / per_block;
  end
  assert(all(QuavertonMex('GetCurrentPosition', h, 1) >= 0));
  m = median(module);
  f = median(null);
  printf('BENCH|cached position query from Octave (GetCurrentPosition)|%.2f us|%.2f us (do-nothing MEX, same call)|%.2f\n', ...
         m * 1e6, f * 1e6, m / f);
end
