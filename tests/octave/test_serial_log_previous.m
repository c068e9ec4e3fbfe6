% sim: --com 3 --firmware 3.30 --devices 1,2
% A unit opened twice: the second session's log replaces the first, which is kept beside it as
% Quaverton_SerialLog_previous.txt, whole.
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
end
