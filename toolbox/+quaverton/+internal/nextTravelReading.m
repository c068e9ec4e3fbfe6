function [travel, m] = nextTravelReading(self, context, d, readings)
  % The travel state and the reading once the poller has read d more than `readings` times
  % since its travel began, or the travel ended; the last ones when no reading comes in time
  % (2.5 s a reading).
  clock = tic();
  travel = quaverton.internal.travelRow(self, context, d);
  limit = max(1, readings + 1 - travel(5)) * quaverton.Controller.FreshReadingS;
  while true
    pause(quaverton.Controller.PollS);
    travel = quaverton.internal.travelRow(self, context, d);
    m = quaverton.internal.measuredRow(self, context, d);
    if travel(5) > readings || travel(1) ~= 1 || toc(clock) >= limit
      return;
    end
  end
end
