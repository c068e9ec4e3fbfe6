% bench_query_gap  The position queries among the frames the simulator on COM<com> received since
% its records were last cleared: how many, and the longest stretch without one, from the first
% frame to the last (seconds).
function [count, longest] = bench_query_gap(com)
  times = [];
  queries = [];
  for line = sim_control(com, 'frames')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) < 4 || !strcmp(parts{1}, 'frame')
      continue;
    end
    times(end + 1) = str2double(parts{2});
    if strcmpi(parts{4}, '43')
      queries(end + 1) = times(end);
    end
  end
  count = numel(queries);
  if isempty(times)
    longest = 0;
    return;
  end
  longest = max(diff([times(1), queries, times(end)]));
end
