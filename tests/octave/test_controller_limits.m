% sim: --com 3 --devices 1,2 --speed 3000
% The class's safe box: set, shown, read back and cleared; a move outside raises the module's
% identifier with a message that names the device, the axis, the target and the limit, in the
% class's words; home and centre refused for what the box excludes.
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

  c.moveBy(1, [50 0 0]);  % the boundary
  c.waitForMove(1);
  c.clearLimits(1);
  assert(all(isnan(c.limits(1))), 'not cleared');
end
