% test_controller  quaverton.Controller's life: the open failures and their identifiers (a port
% by name, a link to no serial port, no module on the path), one unit shared by two objects of
% the same port, the display, closing (delete, clear) and the closed object, an object whose unit
% went with `clear QuavertonMex`, the reads' device argument and their unit, arguments the module
% would read otherwise, and the help text of every method.
% sim: --com 3
% sim: --com 5
function test_controller()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');
  every_method_has_help();
  open_failures_raise_the_status();
  one_unit_for_two_objects_of_a_port();
  display_and_the_closed_object();
  objects_outlive_a_cleared_module_closed();
  reads_check_their_device_and_unit();
  arguments_the_module_would_read_otherwise();
  no_module_on_the_path();
end

function every_method_has_help()
  info = meta.class.fromName('quaverton.Controller');
  names = cellfun(@(m) m.Name, info.MethodList, 'UniformOutput', false);
  public = cellfun(@(m) ischar(m.Access) && strcmp(m.Access, 'public'), info.MethodList);
  names = unique(names(public));
  assert(numel(names) >= 30, 'only %d public methods', numel(names));
  for k = 1:numel(names)
    if exist(names{k}) == 2
      continue;  % close, delete: Octave's help shows its own function file of that name
    end
    text = strtrim(get_help_text(['quaverton.Controller.' names{k}]));
    assert(strncmp(text, names{k}, numel(names{k})), 'help of %s: "%s"', names{k}, text);
    assert(!isempty(strfind(text, "\n")), 'help of %s has no usage line', names{k});
  end
  text = get_help_text('quaverton.Controller');
  assert(strncmp(strtrim(text), 'Controller', 10) && !isempty(strfind(text, 'waitForMove')));
  % The class's help lists every method.
  listed = regexp(text, 'Methods:(.*?)\n\s*\n', 'tokens', 'once');
  assert(!isempty(listed), 'no method list in:\n%s', text);
  listed = regexp(listed{1}, '\w+', 'match');
  missing = setdiff(names, [listed, {'Controller'}]);
  assert(isempty(missing), 'the class help does not list %s', strjoin(missing, ', '));
  % Octave's help for close and delete names its own functions: the class's help covers them.
  assert(!isempty(strfind(text, 'close(c)')) && !isempty(strfind(text, 'delete(c)')), '%s', text);
  % Helpers that need none of the object's state are no methods (methods(c) would list them).
  for helper = {'unitCall', 'raise', 'check', 'owners', 'isWholeNumber', 'vectorArg'}
    assert(!any(cellfun(@(m) strcmp(m.Name, helper{1}), info.MethodList)), ...
           'helper %s is a method', helper{1});
  end
end

function open_failures_raise_the_status()
  % COM5 held by another process (an exclusive lock on its pty, as a program holding the line
  % has), then silent: nothing answers identification.
  dir = getenv('QUAVERTON_PORT_DIR');
  [~, pid] = system(sprintf(['bash -c ''exec 9<"$1"; flock -n 9 && exec sleep 30'' _ %s ' ...
                             '</dev/null >/dev/null 2>&1 & echo $!'], fullfile(dir, 'COM5')));
  holder = str2double(pid);
  release = onCleanup(@() system(sprintf('kill %d 2>/dev/null', holder)));
  wait_until(@() any(in_use() == 5), 'the helper did not take COM5');
  system(sprintf('ln -s /dev/null "%s"', fullfile(dir, 'COM7')));

  cases = {
    % port, simulator command before the open, identifier
    9,   '',          'QuavertonMex:noSuchPort'
    5,   '',          'QuavertonMex:portInUse'
    5,   'silent on', 'QuavertonMex:noController'
    0,   '',          'quaverton:Controller:badArgument'
    '3x', '',         'quaverton:Controller:badArgument'
    'COM', '',        'quaverton:Controller:badArgument'
    'COM9', '',       'QuavertonMex:noSuchPort'
    7,   '',          'quaverton:Controller:notSerialPort'
  };
  for k = 1:rows(cases)
    [port, command, id] = cases{k, :};
    if !isempty(command)
      kill(holder, 15);
      wait_until(@() !any(in_use() == 5), 'COM5 stayed held');
      sim_control(5, command);
    end
    try
      c = quaverton.Controller(port);
      error('case %d: opened (handle %d)', k, c.Handle);
    catch err
      assert(strcmp(err.identifier, id), 'case %d: %s (%s)', k, err.identifier, err.message);
      assert(numel(err.message) > 20, 'case %d: message "%s"', k, err.message);
      % In the class's words: no command of the module named.
      assert(isempty(regexp(err.message, '\<(Get|Set|Initialize|Close)[A-Z]\w*', 'once')), ...
             'case %d: message "%s"', k, err.message);
    end
  end
  % No failed open leaves a unit behind.
  assert(isequal(in_use(), zeros(1, 0)), 'in use %s', mat2str(in_use()));
  delete(fullfile(dir, 'COM7'));
  % The port by its name, or its number as text.
  for name = {'COM3', 'com3', ' COM3 ', '3', ' 3'}
    c = quaverton.Controller(name{1});
    assert(c.Port == 3 && c.IsOpen, '%s', name{1});
    delete(c);
  end
end

function one_unit_for_two_objects_of_a_port()
  a = quaverton.Controller(3);
  b = quaverton.Controller(3);
  assert(a.Handle == b.Handle && a.IsOpen && b.IsOpen);
  % One unit: what one object (or a raw call) sets, the other shows.
  a.link([1 2]);
  QuavertonMex('SetDiagonalMode', a.Handle, 1, 'X-Z', 30);
  shown = evalc('b');
  for expected = {'linking: devices [1 2]', 'diagonal mode: device 1 along X-Z at 30 degrees'}
    assert(!isempty(strfind(shown, expected{1})), 'no "%s" in:\n%s', expected{1}, shown);
  end
  b.unlink();
  QuavertonMex('SetDiagonalMode', a.Handle, 1, 'Off', 0);
  assert(!isempty(strfind(evalc('a'), 'linking: off')));
  % A script run twice: the old object goes after the new one is made, and the unit stays.
  delete(a);
  assert(!a.IsOpen && b.IsOpen);
  assert(isequal(b.position(1), [10000 10000 5000]), 'b at %s', mat2str(b.position(1)));
  assert(isequal(in_use(), 3), 'in use %s', mat2str(in_use()));
  % The last one closes it: clear runs delete.
  clear b;
  [free, busy] = quaverton.Controller.availablePorts();
  assert(any(free == 3) && isempty(busy), 'free %s, in use %s', mat2str(free), mat2str(busy));
end

function display_and_the_closed_object()
  c = quaverton.Controller(3);
  assert(isequal(c.ConnectedDevices, [1 2]) && c.ActiveDevice == 1 && c.Online);
  % The module's step sizes: none (0) for a device the controller does not have.
  assert(abs(c.Firmware - 3.3) < 1e-12, 'firmware %g', c.Firmware);
  assert(isequal(c.StepSizes, [repmat(0.0625, 2, 2); 0 0; 0 0]), 'step sizes %s', ...
         mat2str(c.StepSizes));
  c.link([1 2]);
  shown = evalc('c');
  for expected = {'COM3', sprintf('handle %d', c.Handle), 'firmware 3.30', 'online', ...
                  'device 1 active  at [10000.00 10000.00 5000.00] um', 'device 2 ', ...
                  'linking: devices [1 2]'}
    assert(!isempty(strfind(shown, expected{1})), 'no "%s" in:\n%s', expected{1}, shown);
  end
  c.unlink();
  close(c);
  assert(!c.IsOpen && c.Handle == 0);
  assert(!isempty(strfind(evalc('disp(c)'), 'COM3: closed')));
  calls = {@() c.position(1), @() c.moveTo(1, [0 0 0]), @() c.waitForMove(1), ...
           @() c.ActiveDevice, @() c.home()};
  for k = 1:numel(calls)
    try
      calls{k}();
      error('call %d answered on a closed controller', k);
    catch err
      assert(strcmp(err.identifier, 'quaverton:Controller:closed'), 'call %d: %s', k, ...
             err.identifier);
    end
  end
  [free, ~] = quaverton.Controller.availablePorts();
  assert(any(free == 3));
end

function objects_outlive_a_cleared_module_closed()
  % The unload closes every unit; the next open is given the old handle for another port.
  sim_control(5, 'silent off');
  old = quaverton.Controller(3);
  clear QuavertonMex;
  other = quaverton.Controller(5);
  assert(other.Handle == old.Handle, 'handles %d and %d', old.Handle, other.Handle);
  assert(!old.IsOpen && other.IsOpen);
  try
    old.moveBy(1, [100 0 0]);  % must not move COM5's device
    error('the stale object moved a device');
  catch err
    assert(strcmp(err.identifier, 'quaverton:Controller:closed'), '[%s] %s', err.identifier, err.message);
  end
  delete(old);  % does not close COM5's unit
  assert(isequal(in_use(), 5), 'in use %s', mat2str(in_use()));
  assert(isequal(other.position(1), [10000 10000 5000]), 'at %s', mat2str(other.position(1)));
  clear other;
  assert(isempty(in_use()), 'in use %s', mat2str(in_use()));
  % The handle goes to another port and back: an object from before is still not the new unit's.
  stale = quaverton.Controller(3);
  clear QuavertonMex;
  other = quaverton.Controller(5);
  delete(other);
  again = quaverton.Controller(3);
  assert(again.Handle == stale.Handle && again.IsOpen && !stale.IsOpen);
  delete(stale);
  assert(again.IsOpen && isequal(in_use(), 3), 'in use %s', mat2str(in_use()));
  clear again;
  assert(isempty(in_use()), 'in use %s', mat2str(in_use()));
  % The same port opened again after the unload: the old object stays dead, and the new one
  % closes the unit when it goes.
  old = quaverton.Controller(3);
  clear QuavertonMex;
  new = quaverton.Controller(3);
  assert(new.Handle == old.Handle && new.IsOpen && !old.IsOpen);
  try
    old.moveBy(1, [100 0 0]);
    error('the stale object moved a device');
  catch err
    assert(strcmp(err.identifier, 'quaverton:Controller:closed'), '[%s] %s', err.identifier, err.message);
  end
  delete(new);
  assert(isempty(in_use()), 'in use %s after the new object went', mat2str(in_use()));
  delete(old);
end

function reads_check_their_device_and_unit()
  % position and realPosition answer the usual call at once and everything else the long way:
  % the module would read a logical, an array's first element, a fraction or device 5 as a
  % device, and a handle that went to another port's unit as that unit.
  c = quaverton.Controller(3);
  m = QuavertonMex('GetMeasuredPosition', c.Handle, 1);
  bad = 'quaverton:Controller:badArgument';
  cases = {
    % arguments  identifier ('' for device 1's reading)
    {1},             ''
    {single(1)},     ''
    {int8(1)},       ''
    {},              ''   % the active device
    {[]},            ''
    {true},          bad
    {[1 1]},         bad
    {complex(1, 0)}, bad
    {1.5},           bad
    {5},             bad
    {NaN},           bad
    {char(1)},       bad
    {{1}},           bad
  };
  for k = 1:rows(cases)
    [args, id] = cases{k, :};
    for read = {'position', 'realPosition'}
      try
        [p, age] = c.(read{1})(args{:});
        assert(isempty(id), 'case %d: %s answered %s', k, read{1}, mat2str(p));
        if strcmp(read{1}, 'position')
          assert(isequal(p, m(1:3)), 'case %d: position %s', k, mat2str(p));
        else
          assert(isequal(p, m(4:6)), 'case %d: realPosition %s', k, mat2str(p));
        end
        assert(age >= 0 && age < 5, 'case %d: age %g', k, age);
      catch err
        assert(strcmp(err.identifier, id), 'case %d, %s: %s (%s)', k, read{1}, ...
               err.identifier, err.message);
      end
    end
  end
  % The openings cleared with the globals: the reads find the object open all the same.
  clear -global QuavertonControllerOpenings
  assert(c.IsOpen && c.Online && c.ActiveDevice == 1 && isequal(c.ConnectedDevices, [1 2]));
  assert(isequal(c.position(1), m(1:3)));
  % The handle given to COM5's unit by hand: every read says closed, none reads COM5.
  QuavertonMex('CloseUnit', c.Handle);
  h = QuavertonMex('InitializeUnit', 5);
  assert(h == c.Handle, 'COM5 got handle %d', h);
  assert(!c.IsOpen);
  reads = {@() c.position(1), @() c.realPosition(1), @() c.position(), @() c.Online, ...
           @() c.ActiveDevice, @() c.ConnectedDevices};
  for k = 1:numel(reads)
    try
      v = reads{k}();
      error('read %d answered %s on COM5''s unit', k, mat2str(v));
    catch err
      assert(strcmp(err.identifier, 'quaverton:Controller:closed'), 'read %d: %s', k, ...
             err.message);
    end
  end
  delete(c);  % does not close COM5's unit
  assert(QuavertonMex('GetUnitPort', h) == 5);
  QuavertonMex('CloseUnit', h);
end

function arguments_the_module_would_read_otherwise()
  c = quaverton.Controller(3);
  sim_control(3, 'clear');
  cases = {
    @() c.setDeviceType(1, 1, 0, 1 + 2i, 1)
    @() c.setDeviceType(1, 1, 2)
    @() c.setDeviceType(1, 0, 0)
    @() c.link(1 + 2i)
    @() c.setStraightLine(true, 1e300)
    @() c.setStraightLine(true, -1)
    @() c.setStraightLine(true)
    @() c.setDiagonalMode('X-Z', 1i)
    @() c.setDeviceAngle(1, 2 + 1i)
    @() c.waitForMove(1, 5, 'Progress', 'yes')
    @() c.waitForMove(1, 'Speed', 1)
    @() c.waitForMove(1, 5, 'Progress')
    @() c.waitForMove(1, -1)
    @() c.workPosition('Progress', [1 2])
    @() c.workPosition(5)
  };
  for k = 1:numel(cases)
    try
      cases{k}();
      error('case %d was taken', k);
    catch err
      assert(strcmp(err.identifier, 'quaverton:Controller:badArgument'), 'case %d: %s', k, ...
             err.message);
    end
  end
  assert(isreal(c.StepSizes) && isequal(c.StepSizes, [repmat(0.0625, 2, 2); 0 0; 0 0]));
  assert(isempty(sim_frame_records(3)), 'frames were sent');
  delete(c);
end

function no_module_on_the_path()
  toolbox = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox');
  out = fresh_octave({sprintf('addpath(''%s'');', toolbox), 'try', ...
                      '  quaverton.Controller(3);', 'catch err', ...
                      '  printf(''%s|%s\n'', err.identifier, err.message);', 'end'});
  assert(!isempty(strfind(out, 'quaverton:Controller:noModule|')) && ...
         !isempty(strfind(out, 'not on the path')), '%s', out);
end

function ports = in_use()
  [~, list] = QuavertonMex('GetAvailablePorts');
  ports = -list(list < 0);
end

function wait_until(condition, message)
  for k = 1:100
    if condition()
      return;
    end
    pause(0.05);
  end
  error(message);
end
