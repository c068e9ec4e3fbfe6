% bench_unload  clear QuavertonMex with eight units open, their controllers silent (every poller
% waiting on a query that gets no reply) and healthy, against one transaction's read slice
% (400 ms: a fifth of the 2 s a reply may take). Prints BENCH lines: the median and the slowest
% of the rounds.
%
% Run by scripts/bench.sh.
% sim: --com 1 --devices 1
% sim: --com 2 --devices 1
% sim: --com 3 --devices 1
% sim: --com 4 --devices 1
% sim: --com 5 --devices 1
% sim: --com 6 --devices 1
% sim: --com 7 --devices 1
% sim: --com 8 --devices 1
function bench_unload()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'tests', 'octave'));
  rounds = 5;
  slice = 0.400;
  for condition = {'silent', 'healthy'}
    t = zeros(1, rounds);
    for r = 1:rounds
      for com = 1:8
        h = QuavertonMex('InitializeUnit', com);
        assert(h == com, 'InitializeUnit(%d) gave %g', com, h);
      end
      if strcmp(condition{1}, 'silent')
        for com = 1:8
          sim_control(com, 'silent on');
        end
      end
      pause(0.5 + 0.1 * r);  % every poller in its cycle, at a different point each round
      t0 = tic();
      clear QuavertonMex;
      t(r) = toc(t0);
      for com = 1:8
        sim_control(com, 'healthy');
      end
    end
    what = sprintf('clear QuavertonMex, 8 units %s', condition{1});
    printf('BENCH|%s: median of %d|%.0f ms|%.0f ms (one read slice)|%.2f\n', what, rounds, ...
           1000 * median(t), 1000 * slice, median(t) / slice);
    printf('BENCH|%s: slowest of %d|%.0f ms|%.0f ms (one read slice)|%.2f\n', what, rounds, ...
           1000 * max(t), 1000 * slice, max(t) / slice);
  end
end
