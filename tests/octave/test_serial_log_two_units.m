% Two units logging at once while one of them times out: every time-out line stands right after
% the lines of its own exchange, and the decoder gives each to its own port.
% sim: --com 3
% sim: --com 4
function test_serial_log_two_units()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');  % after build/
  a = QuavertonMex('InitializeUnit', 3);
  b = QuavertonMex('InitializeUnit', 4);
  assert(a >= 1 && b >= 1, 'InitializeUnit answered %g and %g', a, b);
  % Both pollers run; COM4 answers no position query for a while, then some only in part.
  sim_control(4, 'silent-letter C');
  pause(4.5);
  sim_control(4, 'silent-letter off');
  sim_control(4, 'truncate 5');
  pause(2.5);
  sim_control(4, 'truncate 0');
  pause(0.5);
  QuavertonMex('CloseUnit', a);
  QuavertonMex('CloseUnit', b);

  file = fullfile(getenv('USERPROFILE'), 'Quaverton_SerialLog.txt');
  lines = strsplit(fileread(file), "\n");
  ends = find(strcmp(lines, '$ Timeout'));
  assert(numel(ends) >= 3, 'only %d time-out lines', numel(ends));
  assert(all(strncmp(lines(ends - 1), '#4: ', 4)), 'a time-out line after another port''s line');
  assert(any(strncmp(lines, '#3: ', 4)), 'no line of COM3');

  log = quaverton.decodeLog(file);
  t = find(strcmp(log.kind, 'timeout'));
  assert(numel(t) == numel(ends));
  assert(all(log.port(t) == 4) && all(log.frame(t) > 0), 'time-outs given to %s', mat2str(log.port(t)'));
  assert(all(log.port(log.frame(t)) == 4));
  assert(any(strcmp(log.status(log.frame(t)), 'no reply')) && ...
         any(strcmp(log.status(log.frame(t)), 'incomplete reply')), 'no silent and no short reply');
  replies = strcmp(log.kind, 'reply');
  assert(!any(strcmp(log.status(replies), 'unexpected')), 'a reply that answers nothing');
  assert(all(log.frame(replies) > 0 & log.port(log.frame(replies)) == log.port(replies)));
end
