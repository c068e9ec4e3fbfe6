% bench_linked_units  Eight linked units: the poll interval of each against the same units
% unlinked, and CommandInterrupt on a healthy unit while the seven others are silent against the
% same interrupt with all eight healthy. Prints BENCH lines (the median and the slowest).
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
function bench_linked_units()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'tests', 'octave'));
  for com = 1:8
    h = QuavertonMex('InitializeUnit', com);
    assert(h == com, 'InitializeUnit(%d) gave %g', com, h);
  end
  window = 6;
  interval = zeros(2, 8);
  for linked = 0:1
    for com = 1:8
      QuavertonMex('SetLinkXY', com, linked);
    end
    pause(1);
    for com = 1:8
      sim_control(com, 'clear');
    end
    pause(window);
    for com = 1:8
      interval(linked + 1, com) = window / max(1, numel(sim_frames(com)));
    end
  end
  printf('BENCH|poll interval, 8 linked units (mean of the units)|%.0f ms|%.0f ms (unlinked, same run)|%.2f\n', ...
         1000 * mean(interval(2, :)), 1000 * mean(interval(1, :)), mean(interval(2, :)) / mean(interval(1, :)));
  printf('BENCH|poll interval, 8 linked units (slowest unit)|%.0f ms|%.0f ms (unlinked, same run)|%.2f\n', ...
         1000 * max(interval(2, :)), 1000 * max(interval(1, :)), max(interval(2, :)) / max(interval(1, :)));

  rounds = 7;
  t = zeros(2, rounds);
  for silent = 0:1
    if silent
      for com = 2:8
        sim_control(com, 'silent on');
      end
    end
    for r = 1:rounds
      pause(0.3 + 0.1 * r);  % the silent pollers at a different point of their wait each round
      t0 = tic();
      QuavertonMex('CommandInterrupt', 1);
      t(silent + 1, r) = toc(t0);
    end
  end
  for com = 2:8
    sim_control(com, 'healthy');
  end
  printf('BENCH|CommandInterrupt beside 7 silent linked units (median of %d)|%.0f ms|%.0f ms (all healthy, same run)|%.2f\n', ...
         rounds, 1000 * median(t(2, :)), 1000 * median(t(1, :)), median(t(2, :)) / median(t(1, :)));
  printf('BENCH|CommandInterrupt beside 7 silent linked units (slowest of %d)|%.0f ms|1000 ms (the goal)|%.2f\n', ...
         rounds, 1000 * max(t(2, :)), max(t(2, :)) / 1.0);
  clear QuavertonMex;
end
