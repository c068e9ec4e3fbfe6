% bench_calls  Times calls made as a user makes them, back to back or spaced, and prints the
% BENCH lines of scripts/bench.sh's table for them.
%
%   t = bench_calls(call, n, spacing) runs call(k) for k = 1..n and returns each call's time in
%   seconds. spacing [lo hi] waits a random time between lo and hi seconds before each call
%   (seeded, so every run spaces them alike); [] runs them back to back.
%
%   bench_calls('report', what, t, floor, burst_floor) prints the mean against the floor (and,
%   when burst_floor is given, against the floor of a burst that keeps a position query going
%   out every second), and the share of calls that waited: those that took more than 25 ms over
%   the floor, which a call does only when it found the line taken (a position query alone holds
%   it some 150 ms).
function t = bench_calls(varargin)
  if ischar(varargin{1}) && strcmp(varargin{1}, 'report')
    report(varargin{2:end});
    t = [];
    return;
  end
  [call, n, spacing] = varargin{:};
  state = rand('state');
  rand('seed', 20);
  gaps = zeros(1, n);
  if !isempty(spacing)
    gaps = spacing(1) + (spacing(2) - spacing(1)) * rand(1, n);
  end
  rand('state', state);
  t = zeros(1, n);
  for k = 1:n
    if gaps(k) > 0
      pause(gaps(k));
    end
    t0 = tic();
    call(k);
    t(k) = toc(t0);
  end
end

function report(what, t, floor, burst_floor)
  m = mean(t);
  printf('BENCH|%s: mean of %d|%.1f ms|%.1f ms (protocol and serial port rules)|%.2f\n', ...
         what, numel(t), 1000 * m, 1000 * floor, m / floor);
  if nargin > 3 && !isempty(burst_floor)
    printf('BENCH|%s: mean of %d|%.1f ms|%.1f ms (the same with a query every second)|%.2f\n', ...
           what, numel(t), 1000 * m, 1000 * burst_floor, m / burst_floor);
  end
  waited = sum(t > floor + 0.025);
  printf('BENCH|%s: calls that waited|%d of %d (%.0f%%)|%.1f ms + 25 ms|-\n', what, waited, ...
         numel(t), 100 * waited / numel(t), 1000 * floor);
  printf('  %s: median %.1f ms, slowest %.1f ms\n', what, 1000 * median(t), 1000 * max(t));
end
