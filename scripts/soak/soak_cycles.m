% soak_cycles  QUAVERTON_SOAK_CYCLES (500) opens and closes of one unit: the process's file
% descriptors, threads and resident memory before the first and after the last.
%
% Each cycle opens the unit, reads a position and closes it. Descriptors and threads must be back
% where they were before the first open; resident memory may grow by allocator slack, not by
% what a unit holds (two 64 KiB port buffers and more): at most 4 MiB over all the cycles after
% the first, whose one-time allocations (the log's lock, Octave's own) count apart.
%
% sim: --com 5 --devices 1,2 --ack-immediate
function soak_cycles()
  n = soak_number('QUAVERTON_SOAK_CYCLES', 500);
  [fds0, threads0, rss0] = process_figures();
  started = tic();
  for k = 1:n
    h = QuavertonMex('InitializeUnit', 5);
    assert(h == 1, 'cycle %d: InitializeUnit gave %g', k, h);
    p = QuavertonMex('GetCurrentPosition', h, 1);
    assert(all(p >= 0), 'cycle %d: position %s', k, mat2str(p));
    assert(QuavertonMex('CloseUnit', h) == 0, 'cycle %d: CloseUnit', k);
    if k == 1
      [~, ~, rss1] = process_figures();
    end
    if mod(k, 50) == 0
      [fds, threads, rss] = process_figures();
      printf('cycles: %d done, %d descriptors, %d threads, %d KiB resident, %.0f s\n', k, fds, ...
             threads, rss, toc(started));
      fflush(stdout);
    end
  end
  [fds, threads, rss] = process_figures();
  what = sprintf('%d open/close cycles', n);
  soak_row('cycles', [what, ': file descriptors'], sprintf('%d -> %d', fds0, fds), ...
           sprintf('%d', fds0), fds == fds0);
  soak_row('cycles', [what, ': threads'], sprintf('%d -> %d', threads0, threads), ...
           sprintf('%d', threads0), threads == threads0);
  soak_row('cycles', [what, ': resident memory'], ...
           sprintf('%d -> %d KiB (%+d after cycle 1)', rss0, rss, rss - rss1), ...
           '+4096 KiB after cycle 1', rss - rss1 <= 4096);
  soak_row('cycles', [what, ': time per cycle'], toc(started) / n, 'reported', true);
end
