% Two Octave processes with units open at once: the second finds the log in use, writes its own
% beside it and says where (GetLastStatus, the class's display); at the end both logs are whole,
% and neither was moved or emptied while in use.
% sim: --com 3
% sim: --com 4
function test_serial_log_two_processes()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');  % after build/
  folder = getenv('USERPROFILE');
  usual = fullfile(folder, 'Quaverton_SerialLog.txt');
  beside = fullfile(folder, 'Quaverton_SerialLog_2.txt');
  ready = [tempname() '.ready'];
  stop = [tempname() '.stop'];
  out = [tempname() '.out'];
  % The other process opens COM4 first and keeps it open until told to stop.
  child = sprintf(['addpath(''%s''); h = QuavertonMex(''InitializeUnit'', 4); ' ...
                   '[id, msg] = QuavertonMex(''GetLastStatus''); printf(''child %%d [%%s]\\n'', h, id); ' ...
                   'fclose(fopen(''%s'', ''w'')); t = tic; ' ...
                   'while !exist(''%s'', ''file'') && toc(t) < 60, pause(0.1); end; ' ...
                   'QuavertonMex(''CloseUnit'', h); printf(''child closed\\n'');'], ...
                  fileparts(which('QuavertonMex')), ready, stop);
  system(sprintf('octave-cli --no-gui --norc --no-history --eval "%s" > "%s" 2>&1 &', child, out));
  cleanup = onCleanup(@() fclose(fopen(stop, 'w')));
  t = tic;
  while !exist(ready, 'file') && toc(t) < 30
    pause(0.1);
  end
  assert(exist(ready, 'file') == 2, 'the other process did not open COM4:\n%s', fileread(out));

  h = QuavertonMex('InitializeUnit', 3);
  [id, msg] = QuavertonMex('GetLastStatus');
  assert(h >= 1, 'InitializeUnit answered %g', h);
  assert(strcmp(id, 'QuavertonMex:logElsewhere') && !isempty(strfind(msg, beside)), ...
         'GetLastStatus: %s %s', id, msg);
  c = quaverton.Controller(3);   % the same unit: the object says where its log goes too
  shown = evalc('disp(c)');
  assert(!isempty(strfind(shown, beside)), 'the display does not say where the log is:\n%s', shown);
  c.moveBy(1, [50 0 0]);
  c.waitForMove(1, 30);
  held = fileread(usual);
  delete(c);
  QuavertonMex('CloseUnit', h);

  fclose(fopen(stop, 'w'));
  t = tic;
  while isempty(strfind(fileread(out), 'child closed')) && toc(t) < 30
    pause(0.1);
  end
  assert(!isempty(strfind(fileread(out), 'child closed')), 'the other process:\n%s', fileread(out));
  assert(!isempty(strfind(fileread(out), 'child 1 []')), 'the other process:\n%s', fileread(out));

  % The other process's log grew where it was, from its header on; this one's is beside it.
  mine = quaverton.decodeLog(beside);
  theirs = quaverton.decodeLog(usual);
  text = fileread(usual);
  assert(strncmp(text, held, numel(held)), 'the other process''s log was not kept as it was');
  for pair = {{mine, 3, 4}, {theirs, 4, 3}}
    [log, own, other] = pair{1}{:};
    assert(strcmp(log.kind{1}, 'header') && strcmp(log.meaning{1}, 'session start'));
    assert(any(log.port == own) && !any(log.port == other), 'ports %s', mat2str(unique(log.port(isfinite(log.port)))'));
    assert(!any(strcmp(log.kind, 'unreadable')));
  end
  previous = fullfile(folder, 'Quaverton_SerialLog_previous.txt');
  assert(!exist(previous, 'file') || isempty(strfind(fileread(previous), '#4: ')), ...
         'the live log went to the previous one');
end
