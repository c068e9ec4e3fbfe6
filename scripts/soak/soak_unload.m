% soak_unload  clear QuavertonMex with eight units open, their controllers healthy and then
% silent: the time the unload takes against one poll cycle, and every port free again after it.
%
% The exit hook asks every poller to stop, then joins them all, so they stop side by side. A stop
% ends a poller's rest between cycles at once, and its wait for a reply at its next read of the
% port: an unload takes at most the rest of one position query (1 byte out, 14 back, the serial
% port's discard and end-of-read rules, 0.09 s, and the 60 ms pause). A silent controller's
% poller stops waiting within one empty read (70 ms) and asks no more, then pauses 60 ms; both
% are bounded by one read slice of a query (400 ms). 0.25 s more for eight threads on a loaded
% machine.
%
% sim: --com 1 --devices 1
% sim: --com 2 --devices 1
% sim: --com 3 --devices 1
% sim: --com 4 --devices 1
% sim: --com 5 --devices 1
% sim: --com 6 --devices 1
% sim: --com 7 --devices 1
% sim: --com 8 --devices 1
function soak_unload()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'tests', 'octave'));
  rounds = soak_number('QUAVERTON_SOAK_UNLOADS', 3);
  byte = 10 / 128000;
  healthy_query = 15 * byte + 0.090 + 0.060;
  slice = 2.0 / 5;
  cases = {'healthy', max(healthy_query, slice) + 0.25; 'silent', slice + 0.25};
  all_ok = true;
  for c = 1:rows(cases)
    worst = 0;
    for r = 1:rounds
      open_all(sprintf('%s, round %d', cases{c, 1}, r));
      if strcmp(cases{c, 1}, 'silent')
        for com = 1:8
          sim_control(com, 'silent on');
        end
        pause(0.5);  % every poller now waits on a query that gets no reply
      else
        pause(0.3);
      end
      t = tic();
      clear QuavertonMex;
      worst = max(worst, toc(t));
      for com = 1:8
        sim_control(com, 'healthy');
      end
    end
    % The ports are free: every unit opens again, and closes.
    open_all(sprintf('after the %s unloads', cases{c, 1}));
    for com = 1:8
      assert(QuavertonMex('CloseUnit', com) == 0);
    end
    all_ok = soak_row('unload', sprintf('clear QuavertonMex, 8 units %s (worst of %d)', ...
                      cases{c, 1}, rounds), worst, cases{c, 2}, worst <= cases{c, 2}) && all_ok;
  end
  assert(all_ok, 'an unload took longer than its bound');
end

function open_all(when)
  for com = 1:8
    h = QuavertonMex('InitializeUnit', com);
    assert(h == com, '%s: InitializeUnit(%d) gave %g', when, com, h);
  end
end
