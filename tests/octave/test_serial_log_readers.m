% sim: --com 3 --firmware 3.30 --devices 1,2
% The log readers on a session recorded against the simulator: their filters alone read the
% profile folder's log, an exchange cut by a time range is shown whole, a unit's close has its
% line, and the log examples of the README and docs/setup.md run as written; and, on a recorded
% log, a move's acknowledgement that came after the wait is shown as the move's.
function test_serial_log_readers()
  here = fileparts(mfilename('fullpath'));
  root = fullfile(here, '..', '..');
  addpath(fullfile(root, 'toolbox'), '-end');  % after build/
  file = fullfile(getenv('USERPROFILE'), 'Quaverton_SerialLog.txt');

  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'InitializeUnit answered %g', h);
  QuavertonMex('SetCurrentPosition', h, 1, 10400, 10000, 5000);  % about 0.4 s to its reply
  pause(0.3);
  QuavertonMex('CloseUnit', h);
  log = quaverton.decodeLog(file);

  filters_alone(file);
  exchanges_kept_whole(root, file, log);
  closed_unit(file, log);
  documented_examples(root);
  late_acknowledgement(here);
end

% Options without a file name read the profile folder's log, as with its name first.
function filters_alone(file)
  cases = {
    @quaverton.printLog, {'port', 3, 'from', 0.5, 'to', 60}
    @quaverton.printLog, {'queries', 'show'}
    @quaverton.printLog, {'port', 4}
    @quaverton.decodeLog, {'port', 3}
    @quaverton.decodeLog, {'from', 0, 'queries', 'hide'}
  };
  for k = 1:size(cases, 1)
    [reader, options] = cases{k, :};
    alone = reader(options{:});
    named = reader(file, options{:});
    assert(isequaln(alone, named), '%s(%s) is not %s with the file name first', ...
           func2str(reader), strjoin(cellfun(@disp_text, options, 'UniformOutput', false), ', '), ...
           func2str(reader));
  end
  % An odd option still says what is wrong.
  try
    quaverton.printLog('port', 3, 'from');
    error('test:noError', 'printLog took an option without its value');
  catch err
    assert(strcmp(err.identifier, 'quaverton:printLog:badArgument'), '%s', err.message);
  end  % So does a time that is none, before any file is read (this one does not exist).
  impossible = {
    '25:99', 'no time of day'
    '23:59:60', 'no time of day'
    '2026-02-29 10:00', 'no date'
    '2026-13-01 10:00', 'no date'
  };
  for k = 1:size(impossible, 1)
    [t, says] = impossible{k, :};
    for reader = {'printLog', 'decodeLog'}
      for limit = {'from', 'to'}
        try
          quaverton.(reader{1})('/nonexistent/log.txt', limit{1}, t);
          error('test:noError', '%s took %s %s', reader{1}, limit{1}, t);
        catch err
          assert(strcmp(err.identifier, ['quaverton:' reader{1} ':badArgument']) && ...
                 ~isempty(strfind(err.message, ['''' t ''' is ' says])), ...
                 '%s(%s, %s): %s %s', reader{1}, limit{1}, t, err.identifier, err.message);
        end
      end
    end
  end
  assert(isempty(quaverton.printLog(file, 'to', '2000-02-29 23:59:59.5')), 'a leap day is a date');
end


% A time range that cuts the move's exchange in two, before its reply or after its frame: the
% exchange is shown whole, with its reply, never as a reply no frame was waiting for nor as a
% frame whose reply is not in the log.
function exchanges_kept_whole(root, file, log)
  mv = find(strcmp(log.meaning, 'move') & log.reply > 0, 1);
  assert(~isempty(mv), 'no answered move in the log');
  t = log.time(mv);
  w = log.wait(mv);
  assert(w > 0.05, 'the move was acknowledged after %.3f s: too soon to cut', w);
  cases = {
    'from between frame and reply', {'from', t + w / 2}
    'to between frame and reply', {'to', t + w / 2}
    'both inside the exchange', {'from', t + w / 4, 'to', t + w / 2}
  };
  for k = 1:size(cases, 1)
    [name, range] = cases{k, :};
    text = quaverton.printLog(log, 'port', 3, range{:});
    lines = strsplit(text, "\n");
    at = find(~cellfun('isempty', strfind(lines, 'move device 1 to X=10400.00')));
    assert(numel(at) == 1 && ~isempty(strfind(lines{at}, 'acknowledged after')), ...
           '%s: the move is not shown with its reply:\n%s', name, text);
    assert(isempty(strfind(text, 'no frame was waiting')) && ...
           isempty(strfind(text, 'nothing more in the log')), '%s:\n%s', name, text);
    cut = quaverton.decodeLog(log, 'port', 3, range{:});
    m = find(cut.frame > 0 | cut.reply > 0);
    assert(all(cut.frame(m) <= numel(cut.line)) && all(cut.reply(m) <= numel(cut.line)));
    r = strcmp(cut.kind, 'reply');
    assert(all(cut.frame(r) > 0), '%s: a reply without its frame in the rows', name);
  end
  % The shell's transcript goes by the same rule.
  [status, text] = system(sprintf('bash "%s" --port 3 --from %.3f "%s" 2>&1', ...
                                  fullfile(root, 'scripts', 'quaverton-log'), t + w / 2, file));
  assert(status == 0 && strncmp(text, sprintf('%s  COM3 %8.3f s  move device 1', ...
                                              text(1:8), t), 35), 'quaverton-log --from:\n%s', text);
end

% The unit's close is the last line of its unit, with its time and port.
function closed_unit(file, log)
  c = find(strcmp(log.kind, 'close'));
  assert(numel(c) == 1 && c == numel(log.line), 'close rows %s of %d', mat2str(c), numel(log.line));
  assert(log.port(c) == 3 && log.unit(c) == 1 && log.time(c) >= max(log.time(1:c - 1)) && ...
         isfinite(log.clock(c)), 'the close row: port %g unit %g time %g', log.port(c), ...
         log.unit(c), log.time(c));
  lines = strsplit(strtrim(quaverton.printLog(file)), "\n");
  assert(~isempty(regexp(lines{end}, '^\d\d:\d\d:\d\d  COM3 +\d+\.\d{3} s  COM3 closed$', 'once')), ...
         'the transcript ends in\n%s', lines{end});
end

% Every log example of the README and docs/setup.md, as written: the Octave ones here, the shell
% ones through bash from the repository's folder (a previous log made for --previous).
function documented_examples(root)
  docs = {fullfile(root, 'README.md'), fullfile(root, 'docs', 'setup.md')};
  octave = {};
  shell = {};
  for k = 1:numel(docs)
    text = fileread(docs{k});
    octave = [octave, regexp(text, '(?:log = )?quaverton\.(?:printLog|decodeLog)\([^)`]*\);?', 'match')];
    shell = [shell, regexp(text, '(?<=^    |`)scripts/quaverton-log[^`\n#]*', 'match', 'lineanchors')];
  end
  octave = unique(octave);
  shell = unique(strtrim(shell));
  assert(numel(octave) >= 5 && numel(shell) >= 3, 'found %d Octave and %d shell examples', ...
         numel(octave), numel(shell));
  % A second session, so that there is a previous log to read.
  h = QuavertonMex('InitializeUnit', 3);
  QuavertonMex('CloseUnit', h);
  for k = 1:numel(octave)
    try
      evalc(octave{k});
    catch err
      error('the example %s fails: %s', octave{k}, err.message);
    end
  end
  for k = 1:numel(shell)
    if ~isempty(strfind(shell{k}, '['))
      continue;  % the synopsis, not an example
    end
    [status, out] = system(sprintf('cd "%s" && %s 2>&1', root, shell{k}));
    assert(status == 0, 'the example %s fails (status %d):\n%s', shell{k}, status, out);
  end
end

% A move that outlasted the module's 2 s wait, recorded against the simulator (1500 µm at
% 500 µm/s): its acknowledgement came between two position queries, late for the one before it.
% It is the move's, not bytes after that query's reply, and the move no unanswered one.
function late_acknowledgement(here)
  file = fullfile(here, 'data', 'serial_log_slow_move.txt');
  log = quaverton.decodeLog(file);
  mv = find(strcmp(log.meaning, 'move'));
  ack = find(strcmp(log.status, 'late'));
  assert(isscalar(mv) && isscalar(ack) && log.late(mv) == ack && log.reply(mv) == ack && ...
         log.frame(ack) == mv && strcmp(log.status{mv}, 'acknowledged after the wait') && ...
         abs(log.wait(ack) - 3.144) < 1e-9, 'the move (row %d) and its acknowledgement (row %s)', ...
         mv, mat2str(ack));
  text = quaverton.printLog(file);
  assert(~isempty(strfind(text, ['move device 1 to X=11500.00 Y=10000.00 Z=5000.00 µm (184000 ' ...
                                 '160000 80000 steps) -> acknowledged only after the module''s ' ...
                                 '2 s wait (the move took longer; the acknowledgement was read ' ...
                                 'at 4.572 s)'])) && isempty(strfind(text, 'came after')) && ...
         isempty(strfind(text, 'no reply')), '%s', text);
end

function text = disp_text(value)
  if ischar(value)
    text = ['''' value ''''];
  else
    text = mat2str(value);
  end
end
