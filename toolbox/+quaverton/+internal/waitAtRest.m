function p = waitAtRest(self, context, d, timeout, fresh)
  % waitForMove's wait: the readings since the travel of d began (fresh ones, taken here, when
  % fresh) until 3 in a row are alike and at its target. Raises stoppedShort, noReply or
  % moveTimeout.
  travel = quaverton.internal.travelRow(self, context, d);
  m = quaverton.internal.measuredRow(self, context, d);
  target = NaN(1, 3);
  if travel(1) >= 1 && travel(1) <= 3
    target = travel(2:4);
  end
  if fresh
    since = m(8);  % only readings taken from now on
  elseif travel(1) == 0
    since = m(8) - 1;  % no travel known: the last reading counts
  else
    since = m(8) - travel(5);  % the readings since the travel began
  end
  step = self.StepSizes(d, [1 1 2]);
  rest = quaverton.Controller.RestReadings;
  clock = tic();
  last = [];
  alike = 0;  % readings in a row the same
  there = 0;  % readings in a row the same and at the target
  offlineSince = NaN;
  while true
    if fresh
      n = QuavertonMex('ReadMeasuredPosition', self.Handle, d, self.Port);
    else
      n = quaverton.internal.measuredRow(self, context, d);
    end
    online = quaverton.internal.unitCall(self, context, 'GetDeviceStatus') == 1;
    elapsed = toc(clock);
    if n(8) > since
      same = ~isempty(last) && isequal(n(1:6), last(1:6));
      alike = same * alike + 1;
      at = all(isnan(target)) || all(abs(n(1:3) - target) <= step / 2);
      there = at * (same * there + 1);
      last = n;
      since = n(8);
    end
    if online && there >= rest
      p = last(1:3);
      return;
    end
    if online && alike >= rest
      error('quaverton:Controller:stoppedShort', ['%s: device %d came to rest at %s um, ' ...
            'short of its target %s um (%d readings in a row the same): a stall, or a hand ' ...
            'stopped it. Nothing more is sent; moveBy now starts from the position the ' ...
            'controller reports. Check that nothing blocks it, then move it again.'], ...
                context, d, ...
            quaverton.internal.fmtUm(last(1:3)), quaverton.internal.fmtUm(target), rest);
    end
    if online
      offlineSince = NaN;
    elseif isnan(offlineSince)
      offlineSince = elapsed;
    elseif elapsed - offlineSince >= quaverton.Controller.OfflineGraceS
      where = 'not read since the wait began';
      if ~isempty(last)
        where = sprintf('last read at %s um', quaverton.internal.fmtUm(last(1:3)));
      end
      error('QuavertonMex:noReply', ['%s: the controller on COM%d stopped answering (no ' ...
            'reply, or replies it could not read) while device %d was %s. Check its power ' ...
            'and cable; the device may still be moving. c.Online turns true when it answers ' ...
            'again; moveBy then starts from the position it reports.'], context, self.Port, ...
            d, where);
    end
    if elapsed >= timeout
      if all(isnan(target))
        what = sprintf('was not read at rest (%d readings in a row the same)', rest);
      else
        what = sprintf('had not come to rest at its target %s um', ...
            quaverton.internal.fmtUm(target));
      end
      where = 'was not read since the wait began';
      if ~isempty(last)
        where = sprintf('was last read at %s um', quaverton.internal.fmtUm(last(1:3)));
      end
      error('quaverton:Controller:moveTimeout', ['%s: after %g s device %d %s; it %s. ' ...
            'Check that nothing blocks it (c.stop() stops it), or wait longer: ' ...
            'c.waitForMove(%d, seconds). moveBy now starts from the position the ' ...
            'controller reports, not from the target.'], context, timeout, d, what, where, d);
    end
    if ~fresh || n(8) < 0
      pause(quaverton.Controller.PollS);
    end
  end
end
