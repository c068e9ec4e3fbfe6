function [row, done] = waitSteps(self, context, d, mode, timeout, progress)
  % The wait of waitForMove (mode 0) and workPosition's wait for home (mode 1): the module's
  % verdict on device d (JudgeWait) every PollS until it is no longer "waiting" (done) or
  % timeout seconds have passed (not done). row is the last step's [verdict X Y Z readings age
  % tX tY tZ]. Each pause is where Ctrl-C ends the wait. progress ([], 'line' or a function
  % handle, see waitOptions) is told the distance left at each step.
  quaverton.internal.ensureOpen(self, context);
  h = self.Handle;
  line = ischar(progress);
  shown = 0;  % characters of the progress line on the screen
  if line
    ending = onCleanup(@() fprintf('\n'));  % also after an error or Ctrl-C
  end
  clock = tic();
  while true
    row = QuavertonMex('JudgeWait', h, d, mode);
    if row(1) < 0
      quaverton.internal.check(context, 'JudgeWait', row);
    end
    if quaverton.internal.notices(h, repmat(sprintf('\n'), 1, shown > 0)) > 0
      shown = 0;
    end
    if ~isempty(progress)
      if mode == 1
        left = min(row(2:4));  % home once the nearest axis is near 0
      else
        left = norm(row(2:4) - row(7:9));  % NaN without a target or a reading
      end
      if line
        if isnan(left)
          text = sprintf('%s: device %d at %s um', context, d, ...
              quaverton.internal.fmtUm(row(2:4)));
        else
          text = sprintf('%s: device %d, %.2f um left', context, d, left);
        end
        % Backspaces over the last text, which MATLAB's command window and Octave's both keep
        % on one line (a carriage return MATLAB's desktop takes as a new line).
        fprintf('%s%s%s', repmat(sprintf('\b'), 1, shown), text, ...
                blanks(max(0, shown - numel(text))));
        shown = max(shown, numel(text));
      else
        progress(d, left, row(2:4));
      end
    end
    done = row(1) ~= 0;
    if done || toc(clock) >= timeout
      return;
    end
    pause(quaverton.Controller.PollS);
  end
end
