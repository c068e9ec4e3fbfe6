function n = nextReading(self, context, d, count)
  % The first reading of d after the count-th, or [] when none comes in time.
  clock = tic();
  n = [];
  while toc(clock) < quaverton.Controller.FreshReadingS
    pause(quaverton.Controller.PollS);
    m = quaverton.internal.measuredRow(self, context, d);
    if m(8) > count
      n = m;
      return;
    end
  end
end
