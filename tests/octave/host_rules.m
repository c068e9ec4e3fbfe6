% host_rules  Plays the host scenarios of tests/scenarios/host_rules.json through
% quaverton.Controller, each against a simulated controller of its own. The Python class plays
% the same table (python/tests/test_host_rules.py) to the same expected outcomes; the table's
% "about" describes its step language.
%
%   host_rules(part) plays scenarios part, part + n, part + 2n, ... of the table, where n is the
%   number of test_host_rules_*.m files in this folder: the files share the scenarios out, and
%   ctest runs them side by side. host_rules(part, names) plays only those of the part whose
%   names are in the cell array names (to try one by hand).
%
%   A step may expect an error's status word (the identifier's last part: QuavertonMex:lineDown
%   and quaverton:Controller:stoppedShort are lineDown and stoppedShort, as err.status in
%   Python), where devices stand once the simulator shows them at rest (relative to the setup's
%   start, or to where they stood before the step), or the number of select frames the
%   controller received during the step. A step without an expected error must not raise, and a
%   wait that returns must return where the simulator has the device, at rest.
%
%   A scenario the class gets wrong today is in fails_today below with the reason: it is reported
%   as an expected failure (xfail); once it passes (XPASS), or fails in another way than by a
%   wrong outcome, the test fails, so that the mark goes the day the fault is mended.
function host_rules(part, only)
  here = fileparts(mfilename('fullpath'));
  root = fullfile(here, '..', '..');
  addpath(fullfile(root, 'toolbox'), '-end');
  program = fullfile(fileparts(which('QuavertonMex')), 'quaverton-sim');
  if exist(program, 'file') != 2
    error('quaverton:skip', 'the host scenarios need %s, which is not built', program);
  end
  parts = numel(dir(fullfile(here, 'test_host_rules_*.m')));
  table = jsondecode(fileread(fullfile(root, 'tests', 'scenarios', 'host_rules.json')));
  scenarios = cells(table.scenarios);
  known = fails_today();
  names = cellfun(@(s) s.name, scenarios, 'UniformOutput', false);
  assert(all(ismember(known(:, 1), names)), 'fails_today names a scenario the table lacks');
  wrong = {};
  for k = part:parts:numel(scenarios)
    s = scenarios{k};
    if nargin > 1 && !any(strcmp(s.name, only))
      continue;
    end
    clock = tic();
    fault = '';
    try
      play(s, program, 20 + k);
    catch err
      if !strcmp(err.identifier, 'host_rules:wrong')
        % Not an outcome of the scenario: the runner or the simulator failed.
        wrong{end + 1} = sprintf('%s: %s', s.name, err.message);
        printf('ERROR     %s: %s\n', s.name, err.message);
        continue;
      end
      fault = err.message;
    end
    took = toc(clock);
    reason = known(strcmp(known(:, 1), s.name), 2);
    if isempty(reason) && isempty(fault)
      printf('pass      %s (%.1f s)\n', s.name, took);
    elseif isempty(reason)
      printf('FAIL      %s (%.1f s): %s\n', s.name, took, fault);
      wrong{end + 1} = sprintf('%s: %s', s.name, fault);
    elseif !isempty(fault)
      printf('xfail     %s (%.1f s): %s\n          known: %s\n', s.name, took, fault, reason{1});
    else
      printf('XPASS     %s (%.1f s): passes now; take it out of fails_today\n', s.name, took);
      wrong{end + 1} = sprintf('%s passes now (marked to fail: %s)', s.name, reason{1});
    end
  end
  if !isempty(wrong)
    error('%d of the host scenarios went wrong:\n  %s', numel(wrong), strjoin(wrong, "\n  "));
  end
end

function known = fails_today()
  % Scenarios that quaverton.Controller gets wrong today, and why.
  known = {
    'relative_move_after_a_stop', ['after stop, moveBy starts from the last reading, taken ' ...
        'on the way before the stop (the poller reads the device at rest only later)']
    'hand_stop_while_the_acknowledgement_is_awaited', ['the acknowledgement never came and ' ...
        'nothing was read during the module''s wait for it: moveBy takes the device as on its ' ...
        'way to the old target and adds to that']
    'relative_move_of_a_device_not_active', ['3 select frames: the fresh reading selects the ' ...
        'device and the active one again, then the move selects the device once more']
    'restart_of_the_controller', ['right after a short power cycle the module has not read the ' ...
        'device again (its query went with the power): moveBy starts from the last reading, ' ...
        'taken before the restart']
  };
end

% --- one scenario ---------------------------------------------------------------------------

function play(s, program, com)
  setup = struct();
  if isfield(s, 'setup')
    setup = s.setup;
  end
  p.com = com;
  p.devices = [1 2];
  if isfield(setup, 'devices')
    p.devices = setup.devices(:)';
  end
  args = ['--devices ' strjoin(arrayfun(@num2str, p.devices, 'UniformOutput', false), ',')];
  if isfield(setup, 'speed')
    args = sprintf('%s --speed %g', args, setup.speed);
  end
  if isfield(setup, 'active')
    args = sprintf('%s --active %d', args, setup.active);
  end
  if isfield(setup, 'ackAtEnd') && !setup.ackAtEnd
    args = [args ' --ack-immediate'];
  end
  p.start = repmat([160000 160000 80000] * 0.0625, 4, 1);
  p.quietAfter = 0;  % a command sent from the shell answers until then (see 'after')
  sim = start_simulator(program, com, args);
  unwind_protect
    c = quaverton.Controller(com);
    unwind_protect
      if isfield(setup, 'link')
        c.link(setup.link(:)');
      end
      steps = cells(s.steps);
      for k = 1:numel(steps)
        p = step(c, p, k, steps{k});
      end
    unwind_protect_cleanup
      delete(c);
    end_unwind_protect
  unwind_protect_cleanup
    stop_simulator(sim, p);
  end_unwind_protect
end

function p = step(c, p, k, st)
  label = sprintf('step %d (%s)', k, st.act);
  [verb, args, words] = parse(st.act);
  before = [];
  if isfield(st, 'by')
    before = at_rest(p, p.devices);
  end
  if isfield(st, 'selects')
    ask(p, 'clear');
  end
  expected = '';
  if isfield(st, 'error')
    expected = st.error;
  end
  status = '';
  returned = [];
  detail = '';
  try
    [p, returned] = run(c, p, verb, args, words);
  catch err
    status = status_word(err);
    detail = sprintf(' (%s)', err.message);
  end
  if !strcmp(status, expected)
    wrong('%s: %s, expected %s%s', label, or_none(status, 'no error'), ...
          or_none(expected, 'none'), detail);
  end
  if isfield(st, 'selects')
    selects = sum(cellfun(@(f) f(1) == 'I', sim_frames(p.com)));
    if selects != st.selects
      wrong('%s: %d select frames, expected %d', label, selects, st.selects);
    end
  end
  if strcmp(verb, 'wait') && isempty(status)
    d = args(1);
    [there, moving] = where(p);
    if moving(d) || any(abs(returned - there(d, :)) > 0.0625 / 2)
      wrong('%s: returned %s, the controller has %s (moving: %d)', label, mat2str(returned), ...
            mat2str(there(d, :)), moving(d));
    end
  end
  checks = {'at', p.start; 'by', before};
  for j = 1:rows(checks)
    [key, base] = checks{j, :};
    if !isfield(st, key)
      continue;
    end
    [devices, offsets] = per_device(st.(key));
    now = at_rest(p, devices);
    moved = now(devices, :) - base(devices, :);
    if any(abs(moved(:) - offsets(:)) > 0.0625 / 2)
      wrong('%s: devices %s moved %s um (%s), expected %s', label, mat2str(devices), ...
            mat2str(moved), key, mat2str(offsets));
    end
  end
end

function [p, returned] = run(c, p, verb, args, words)
  % Plays one step; returns what a wait returned.
  returned = [];
  line = simulator_line(verb, args);
  if !isempty(line)
    ask(p, line);
    if strcmp(verb, 'knob')
      at_rest(p, args(1));
    elseif strcmp(verb, 'restart')
      assert(wait_for(@() any(strcmp(ask(p, 'state'), 'power on'))), ...
             'the simulator did not come back on');
    end
    return;
  end
  switch verb
    case 'after'
      % A simulator step a while later, while the next steps run (and may block Octave): the
      % shell sends it, and nothing here asks the simulator anything until it has answered.
      line = simulator_line(words{2}, args(3:end));
      if isempty(line)
        error('after takes a simulator step, not %s', words{2});
      end
      ctl = getenv(sprintf('QUAVERTON_SIM_CTL_COM%d', p.com));
      system(sprintf('(sleep %g; echo "%s" > "%s") > /dev/null 2>&1 &', args(1), line, ctl));
      p.quietAfter = max(p.quietAfter, time() + args(1) + 0.3);
    case 'sleep'
      pause(args(1));
    case {'online', 'offline'}
      want = strcmp(verb, 'online');
      if !wait_for(@() c.Online == want)
        wrong('the controller did not go %s within 15 s', verb);
      end
    case 'link'
      c.link(args);
    case 'unlink'
      c.unlink();
    case 'moveBy'
      c.moveBy(args(1), args(2:4));
    case 'moveTo'
      c.moveTo(args(1), args(2:4));
    case 'moveRealBy'
      c.moveRealBy(args(1), args(2:4));
    case 'wait'
      timeout = 10;
      if numel(args) > 1
        timeout = args(2);
      end
      returned = c.waitForMove(args(1), timeout);
    case 'stop'
      c.stop();
    case 'select'
      c.select(args(1));
    case 'home'
      c.home();
    otherwise
      error('unknown step %s', verb);
  end
end

% --- the step language ----------------------------------------------------------------------

function [verb, args, words] = parse(text)
  % The verb, the words after it, and those words as numbers ('after' names a step in them).
  words = strsplit(strtrim(regexprep(text, '[\[\]]', ' ')));
  words = words(!cellfun(@isempty, words));
  verb = words{1};
  words = words(2:end);
  args = str2double(words);
end

function line = simulator_line(verb, args)
  % The simulator's command for a simulator step; '' for any other step.
  switch verb
    case 'knob'
      line = sprintf('knob %d %d %d %d', args);
    case {'drop', 'restore'}
      line = verb;
    case {'restart', 'delay'}
      line = sprintf('%s %d', verb, args(1));
    otherwise
      line = '';
  end
end

function [devices, offsets] = per_device(field)
  % {"1": [x y z], ...} as jsondecode gives it (fields x1, x2, ...).
  names = fieldnames(field);
  devices = cellfun(@(n) str2double(n(2:end)), names)';
  offsets = cell2mat(cellfun(@(n) field.(n)(:)', names, 'UniformOutput', false));
end

function word = status_word(err)
  % The identifier's last part for the module's and the class's errors; any other error is the
  % runner's own.
  parts = strsplit(err.identifier, ':');
  if numel(parts) < 2 || !any(strcmp(parts{1}, {'QuavertonMex', 'quaverton'}))
    rethrow(err);
  end
  word = parts{end};
end

function wrong(varargin)
  % A wrong outcome of a scenario (an expected failure while it is marked in fails_today).
  error('host_rules:wrong', varargin{:});
end

function text = or_none(text, none)
  if isempty(text)
    text = none;
  end
end

function c = cells(v)
  % jsondecode gives an array of objects as a struct array when they have the same fields.
  if iscell(v)
    c = v;
  else
    c = num2cell(v);
  end
end

% --- the simulator --------------------------------------------------------------------------

function sim = start_simulator(program, com, args)
  % quaverton-sim on COM<com> in the runner's port folder, its standard input a FIFO that it holds
  % open itself (so that sim_control's writes never end it), its output a file, as the runner's
  % own simulators; ended after 2 minutes at the latest, should this Octave end first.
  folder = tempname(getenv('HOME'));
  mkdir(folder);
  sim.ctl = fullfile(folder, 'ctl');
  sim.out = fullfile(folder, 'out');
  [status, text] = system(sprintf(['mkfifo "%s" && timeout 120 "%s" --port-dir "%s" --com %d ' ...
                                   '%s <>"%s" >"%s" 2>"%s.err" & echo $!'], sim.ctl, program, ...
                                  getenv('QUAVERTON_PORT_DIR'), com, args, sim.ctl, sim.out, ...
                                  sim.out));
  assert(status == 0, 'the simulator did not start: %s', text);
  sim.pid = str2double(strtrim(text));
  setenv(sprintf('QUAVERTON_SIM_CTL_COM%d', com), sim.ctl);
  setenv(sprintf('QUAVERTON_SIM_OUT_COM%d', com), sim.out);
  assert(wait_for(@() !isempty(strfind(fileread(sim.out), 'ready COM'))), ...
         'the simulator was not ready: %s', fileread([sim.out '.err']));
end

function stop_simulator(sim, p)
  % It ends on quit and takes its port link with it; one still there after 5 s is ended by its
  % process id.
  while time() < p.quietAfter
    pause(0.05);
  end
  fid = fopen(sim.ctl, 'w');
  fprintf(fid, 'quit\n');
  fclose(fid);
  link = fullfile(getenv('QUAVERTON_PORT_DIR'), sprintf('COM%d', p.com));
  for k = 1:100
    [~, err] = lstat(link);
    if err != 0
      return;
    end
    pause(0.05);
  end
  system(sprintf('kill %d', sim.pid));
end

function lines = ask(p, command)
  while time() < p.quietAfter
    pause(0.05);
  end
  lines = sim_control(p.com, command);
end

function [at, moving] = where(p)
  % Every device's place (um) and whether it moves, as the simulator has them.
  at = NaN(4, 3);
  moving = false(1, 4);
  for line = ask(p, 'state')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) >= 7 && strcmp(parts{1}, 'device')
      d = str2double(parts{2});
      at(d, :) = str2double(parts(4:6)) * 0.0625;
      moving(d) = !strcmp(parts{7}, 'idle');
    end
  end
end

function at = at_rest(p, devices)
  % The places of the devices once the simulator shows them all at rest (at most 15 s).
  clock = tic();
  while true
    [at, moving] = where(p);
    if !any(moving(devices))
      return;
    end
    if toc(clock) > 15
      wrong('devices %s still moving after 15 s', mat2str(devices(moving(devices))));
    end
    pause(0.05);
  end
end

function done = wait_for(condition)
  % Whether condition() came true within 15 s (checked every 50 ms).
  clock = tic();
  while !(done = condition()) && toc(clock) < 15
    pause(0.05);
  end
end
