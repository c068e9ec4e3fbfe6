% process_figures  This Octave's open file descriptors, threads and resident memory (KiB).
function [fds, threads, rss_kib] = process_figures()
  fds = numel(readdir('/proc/self/fd')) - 2;  % without . and .. (with the one this reads by)
  status = fileread('/proc/self/status');
  threads = sscanf(regexp(status, 'Threads:\s*(\d+)', 'tokens', 'once'){1}, '%d');
  rss_kib = sscanf(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'){1}, '%d');
end
