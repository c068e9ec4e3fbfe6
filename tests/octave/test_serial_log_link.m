% A symbolic link in the place of the serial log: the unit opens and moves, nothing is written
% through the link, and GetLastStatus after the open and the class's display say why there is
% no log.
% sim: --com 3
function test_serial_log_link()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');  % after build/
  target = [tempname() '.txt'];
  fid = fopen(target, 'w');
  fprintf(fid, 'precious\n');
  fclose(fid);
  link = fullfile(getenv('USERPROFILE'), 'Quaverton_SerialLog.txt');
  [status, out] = system(sprintf('ln -s "%s" "%s"', target, link));
  assert(status == 0, 'ln: %s', out);
  cleanup = onCleanup(@() cellfun(@(f) system(sprintf('rm -f "%s"', f)), {link, target}));

  c = quaverton.Controller(3);
  shown = evalc('disp(c)');
  assert(!isempty(strfind(shown, [link ' is a link'])), 'the display does not say why:\n%s', shown);
  h = QuavertonMex('InitializeUnit', 3);  % the same unit, the same handle
  [id, msg] = QuavertonMex('GetLastStatus');
  assert(h == c.Handle, 'InitializeUnit answered %g', h);
  assert(strcmp(id, 'QuavertonMex:noLog') && !isempty(strfind(msg, 'COM3 is open')) && ...
         !isempty(strfind(msg, link)), 'GetLastStatus: %s %s', id, msg);
  c.moveBy(1, [50 0 0]);
  c.waitForMove(1, 30);
  delete(c);
  QuavertonMex('CloseUnit', h);
  assert(strcmp(fileread(target), sprintf('precious\n')), 'the link''s target was written:\n%s', ...
         fileread(target));
end
