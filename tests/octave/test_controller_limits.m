% sim: --com 3 --devices 1,2 --speed 3000
% The class's safe box: set, shown, read back and cleared; a box the wrong way round is refused
% with its axis named; a move outside raises the module's identifier with a message that names
% the device, the axis, the target and the limit, in the class's words; home and centre refused
% for what the box excludes. A hand that takes the device outside is a notice: a warning once,
% after the next command method, which itself goes through; the reads show none; a notice made an
% error by the user's warning state does not hide a command's own error.
function test_controller_limits()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'toolbox'), '-end');  % after build/
  c = quaverton.Controller(3);
  cleanup = onCleanup(@() delete(c));
  c.setLimits(1, [NaN 10050 NaN NaN 1800 NaN]);
  box = c.limits(1);
  assert(box(2) == 10050 && box(5) == 1800 && all(isnan(box([1 3 4 6]))), mat2str(box));
  assert(!isempty(strfind(evalc('disp(c)'), 'safe box: device 1 X <= 10050, 1800 <= Z um')), ...
         evalc('disp(c)'));

  sim_control(3, 'clear');
  try
    c.moveBy(1, [100 0 0]);
    error('test:noError', 'a move outside the box went through');
  catch err
    assert(strcmp(err.identifier, 'QuavertonMex:outsideLimits'), '%s: %s', err.identifier, ...
           err.message);
    for part = {'device 1', 'X = 10100.00', 'above', '10050.00', 'c.setLimits'}
      assert(!isempty(strfind(err.message, part{1})), 'no "%s" in: %s', part{1}, err.message);
    end
  end
  assert(isempty(sim_frames(3, true)), 'a frame went out');
  for action = {@() c.home(), @() c.centre()}
    try
      action{1}();
      error('test:noError', 'an action went out despite the box');
    catch err
      assert(strcmp(err.identifier, 'QuavertonMex:outsideLimits'), '%s: %s', err.identifier, ...
             err.message);
    end
  end
  assert(isempty(sim_frames(3, true)), 'an action went out');

  % Y's minimum above its maximum: refused as a whole, the axis named in the class's message, the
  % box kept.
  try
    c.setLimits(1, [NaN 10050 20 10 1800 NaN]);
    error('test:noError', 'a box the wrong way round was taken');
  catch err
    named = ['device 1 on COM3 leaves no room on Y: its Y minimum \(20[.0]* um\) lies above ' ...
             'its Y maximum \(10[.0]* um\)'];
    assert(strcmp(err.identifier, 'QuavertonMex:badArgument') && ...
           !isempty(regexp(err.message, named, 'once')), '%s: %s', err.identifier, err.message);
  end
  assert(isequaln(c.limits(1), box), 'the box became %s', mat2str(c.limits(1)));

  c.moveBy(1, [50 0 0]);  % the boundary
  c.waitForMove(1);
  hand_outside_the_box_is_a_notice(c);
  c.clearLimits(1);
  assert(all(isnan(c.limits(1))), 'not cleared');
end

function hand_outside_the_box_is_a_notice(c)
  % A hand 100 um past X's limit of 10050: the poller reads it outside.
  h = c.Handle;
  readings = QuavertonMex('GetMeasuredPosition', h, 1)(8);
  sim_control(3, 'knob 1 1600 0 0');
  await_condition(@() c.position(1)(1) == 10150 && ...
                  QuavertonMex('GetMeasuredPosition', h, 1)(8) > readings + 2, ...
                  'the hand move was not read');
  lastwarn('');
  c.position(1);
  c.Online;
  assert(isempty(lastwarn()), 'a read showed "%s"', lastwarn());
  % The next command goes through (back inside the box), and shows the notice before it ends.
  output = evalc('c.moveTo(1, [10000 10000 5000]);');
  [msg, id] = lastwarn();
  assert(strcmp(id, 'quaverton:Controller:notice:outsideLimits'), 'warning [%s] %s', id, msg);
  for part = {'Device 1 on COM3', 'X = 10150.00', '10050.00', 'Nothing was stopped'}
    assert(!isempty(strfind(msg, part{1})), 'no "%s" in: %s', part{1}, msg);
  end
  assert(!isempty(strfind(output, msg)), 'the notice was not shown: %s', output);
  c.waitForMove(1);
  % Once: the next command shows nothing.
  lastwarn('');
  c.limits(1);
  assert(isempty(lastwarn()), 'shown again: "%s"', lastwarn());
  % Notices made errors by the user's warning state: a command's own error is still the one
  % raised.
  id = 'quaverton:Controller:notice:outsideLimits';
  warning('error', id);
  restore = onCleanup(@() warning('on', id));
  readings = QuavertonMex('GetMeasuredPosition', h, 1)(8);
  sim_control(3, 'knob 1 1600 0 0');
  await_condition(@() QuavertonMex('GetMeasuredPosition', h, 1)(8) > readings + 2 && ...
                  !nth_output(2, @sim_device, 3, 1), 'the hand move was not read');
  try
    c.moveBy(1, [100 0 0]);
    error('test:noError', 'a move outside the box went through');
  catch err
    assert(strcmp(err.identifier, 'QuavertonMex:outsideLimits'), '%s: %s', err.identifier, ...
           err.message);
  end
end

function v = nth_output(n, f, varargin)
  [out{1:n}] = f(varargin{:});
  v = out{n};
end
