% sim: --com 3 --firmware 3.30 --devices 1,2
% A unit opened twice: the second session's log replaces the first, which is kept beside it as
% Quaverton_SerialLog_previous.txt, whole; opened a third time, the first goes under its date, and
% the readers find each session's log by its number.
function test_serial_log_previous()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');  % after build/
  folder = getenv('USERPROFILE');
  current = fullfile(folder, 'Quaverton_SerialLog.txt');
  previous = fullfile(folder, 'Quaverton_SerialLog_previous.txt');

  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'InitializeUnit answered %g', h);
  QuavertonMex('SetCurrentPosition', h, 1, 11000, 10000, 5000);
  QuavertonMex('CloseUnit', h);
  first = fileread(current);
  assert(!isempty(strfind(first, 'X=11000.00 Y=10000.00 Z=5000.00')), 'first log:\n%s', first);

  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'InitializeUnit answered %g the second time', h);
  QuavertonMex('CloseUnit', h);

  assert(exist(previous, 'file') == 2, 'no %s after the second open', previous);
  assert(strcmp(fileread(previous), first), 'the previous log is not the first session''s');
  second = fileread(current);
  assert(isempty(strfind(second, 'X=11000.00')), 'the new log holds the first session''s move');
  entries = quaverton.decodeLog(current);
  assert(strcmp(entries.meaning{1}, 'session start') && ...
         sum(strcmp(entries.kind, 'header')) == 1, 'the new log has not one header first');

  % A third session: the first one's log is now the newest of the dated ones, which printLog,
  % decodeLog and the shell's quaverton-log find by its number.
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'InitializeUnit answered %g the third time', h);
  QuavertonMex('CloseUnit', h);
  older = dir(fullfile(folder, 'Quaverton_SerialLog_previous_*.txt'));
  assert(numel(older) == 1 && strcmp(fileread(fullfile(folder, older(1).name)), first), ...
         'the first session''s log is not kept under its date');
  for k = [0 -1 -2]
    named = {current, previous, fullfile(folder, older(1).name)}{1 - k};
    assert(isequaln(quaverton.decodeLog('session', k), quaverton.decodeLog(named)) && ...
           strcmp(quaverton.printLog('session', k, 'port', 3), ...
                  quaverton.printLog(named, 'port', 3)), 'session %d is not %s', k, named);
  end
  text = quaverton.printLog('session', -2, 'queries', 'hide');
  assert(!isempty(strfind(text, 'move device 1 to X=11000.00 Y=10000.00 Z=5000.00')), '%s', text);
  [status, shell] = system(sprintf('bash "%s" --session -2 --queries hide', ...
                                   fullfile(fileparts(mfilename('fullpath')), '..', '..', ...
                                            'scripts', 'quaverton-log')));
  assert(status == 0 && strcmp(shell, text), 'quaverton-log --session -2 (status %d):\n%s', ...
         status, shell);
  % Not so far back, nor a session that is none, nor a session and a file.
  cases = {
    {'session', -3}, 'noSession', 'it keeps the logs of 2 sessions before this one'
    {'session', 1}, 'badArgument', 'session is 0'
    {'session', -0.5}, 'badArgument', 'session is 0'
    {current, 'session', -1}, 'badArgument', 'not both'
  };
  for j = 1:size(cases, 1)
    [args, id, says] = cases{j, :};
    for reader = {'printLog', 'decodeLog'}
      try
        quaverton.(reader{1})(args{:});
        error('test:noError', '%s took %s', reader{1}, disp(args));
      catch err
        assert(strcmp(err.identifier, ['quaverton:' reader{1} ':' id]) && ...
               !isempty(strfind(err.message, says)), '%s case %d: %s %s', reader{1}, j, ...
               err.identifier, err.message);
      end
    end
  end
end
