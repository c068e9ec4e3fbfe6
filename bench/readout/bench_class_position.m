% bench_class_position  c.position(1) through quaverton.Controller against the raw
% QuavertonMex('GetCurrentPosition', h, 1) it stands for, timed in alternate blocks of the same
% loop (the median block of each). Prints a BENCH line.
%
% Run by scripts/bench.sh.
% sim: --com 3 --ack-immediate
function bench_class_position()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'toolbox'));
  c = quaverton.Controller(3);
  h = c.Handle;
  cleanup = onCleanup(@() delete(c));

  per_block = 500;
  blocks = 11;
  raw = zeros(1, blocks);
  class = zeros(1, blocks);
  for k = 1:200  % both warm
    p = QuavertonMex('GetCurrentPosition', h, 1);
    p = c.position(1);
  end
  for b = 1:blocks
    t = tic();
    for k = 1:per_block
      p = QuavertonMex('GetCurrentPosition', h, 1);
    end
    raw(b) = toc(t) / per_block;
    t = tic();
    for k = 1:per_block
      p = c.position(1);
    end
    class(b) = toc(t) / per_block;
  end
  m = median(class);
  f = median(raw);
  printf('BENCH|class position read c.position(1)|%.1f us|%.2f us (raw GetCurrentPosition)|%.1f\n', ...
         m * 1e6, f * 1e6, m / f);
end
