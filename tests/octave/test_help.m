% help QuavertonMex: the help file beside the module documents every command of the module's
% table (read from the gateway's source, so that a command added without help fails here).
function test_help()
  here = fileparts(mfilename('fullpath'));
  source = fileread(fullfile(here, '..', '..', 'src', 'gateway', 'command_table.cpp'));
  table = regexp(source, 'kCommands\[\]\s*=\s*\{(.*?)\n\};', 'tokens', 'once');
  assert(!isempty(table), 'the command table kCommands was not found in command_table.cpp');
  names = regexp(table{1}, '\{"(\w+)",', 'tokens');
  names = cellfun(@(t) t{1}, names, 'UniformOutput', false);
  assert(numel(names) >= 29, 'only %d commands read from the table', numel(names));

  try
    text = evalc('help QuavertonMex');
  catch err
    error(['help QuavertonMex failed (%s): QuavertonMex.m belongs beside the module, ' ...
           'copied there from src/gateway/mex/ by the build'], err.message);
  end
  % Each command appears as it is called: QuavertonMex('Name' ...
  missing = names(cellfun(@(n) isempty(strfind(text, ["QuavertonMex('" n "'"])), names));
  assert(isempty(missing), 'help QuavertonMex does not show: %s', strjoin(missing, ', '));

  % Readable in an 80-column terminal (counting characters, not the bytes of a µ).
  % Octave's own first line names the file the module was loaded from; its width is the
  % build folder's, not ours.
  lines = strsplit(text, "\n");
  lines = lines(cellfun(@isempty, regexp(lines, '^''QuavertonMex'' is ', 'once')));
  widths = cellfun(@(l) numel(l) - sum(double(l) >= 128 & double(l) < 192), lines);
  assert(all(widths <= 80), 'help line longer than 80 columns: %s', lines{find(widths > 80, 1)});
end
