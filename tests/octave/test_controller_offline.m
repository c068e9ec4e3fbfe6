% test_controller_offline  quaverton.Controller refuses every move on a controller that does not
% answer, silent or with its line pulled, and sends nothing; the positions it shows are the last
% readings, marked stale; two devices in diagonal mode each keep their own. A controller restarted
% with other devices is taken as it is now.
% sim: --com 3 --ack-immediate --devices 1,2
function test_controller_offline()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');
  c = quaverton.Controller(3);
  two_diagonal_devices(c);
  at = c.position(1);
  silent_controller_refuses_moves(c, at);
  pulled_line_refuses_moves(c, at);
  restart_with_other_devices(c);
end

function two_diagonal_devices(c)
  % Device 1 along X-Z at 30 degrees, device 2 along Y-Z at the default 45.
  c.select(1);
  c.setDiagonalMode('X-Z', 30);
  c.select(2);
  c.setDiagonalMode('Y-Z');
  % The display names each device's plane and angle, and linking as the unit opened (off).
  shown = evalc('disp(c)');
  for expected = {'device 1 along X-Z at 30 degrees', 'device 2 along Y-Z at 45 degrees', ...
                  'linking: off'}
    assert(!isempty(strfind(shown, expected{1})), 'no "%s" in:\n%s', expected{1}, shown);
  end
  from1 = c.position(1);
  from2 = c.position(2);
  sim_control(3, 'clear');
  c.moveBy(1, [400 0 0]);
  frames = sim_frame_records(3);
  moves = sum(arrayfun(@(f) f.bytes(1) == 'M', frames));
  assert(moves == 1, 'the corrected move went out %d times', moves);
  p1 = c.waitForMove(1, 10);
  c.moveBy(2, [0 160 0]);
  p2 = c.waitForMove(2, 10);
  assert(isequal(p1(1:2), from1(1:2) + [400 0]) && abs(p1(3) - from1(3) - 400 * tand(30)) < 0.07, ...
         'device 1 from %s to %s', mat2str(from1), mat2str(p1));
  assert(isequal(p2, from2 + [0 160 160]), 'device 2 from %s to %s', mat2str(from2), mat2str(p2));
  c.setDiagonalMode('Off');
  c.select(1);
  c.setDiagonalMode('Off');
end

function silent_controller_refuses_moves(c, at)
  sim_control(3, 'silent on');
  await_condition(@() !c.Online, 'the unit stayed online');
  sim_control(3, 'clear');
  refused_and_nothing_sent(c, 'silent');
  assert(isempty(sim_frame_records(3)), 'frames sent to a silent controller');
  assert(isequal(c.position(1), at), 'position %s', mat2str(c.position(1)));
  shown = evalc('disp(c)');
  assert(!isempty(strfind(shown, 'offline')) && !isempty(strfind(shown, 'stale')), '%s', shown);
  sim_control(3, 'silent off');
  await_condition(@() c.Online, 'the unit did not come back');
end

function pulled_line_refuses_moves(c, at)
  log = fullfile(getenv('USERPROFILE'), 'Quaverton_SerialLog.txt');
  moves_before = numel(strfind(fileread(log), '> 4D'));
  sim_control(3, 'drop');
  await_condition(@() !c.Online, 'the unit stayed online');
  refused_and_nothing_sent(c, 'pulled');
  assert(numel(strfind(fileread(log), '> 4D')) == moves_before, 'a move frame was written');
  sim_control(3, 'restore');
  await_condition(@() c.Online, 'the unit did not come back');
  [counts, moving] = sim_device(3, 1);
  assert(!moving && isequal(counts * 0.0625, at) && isequal(c.position(1), at), ...
         'controller %s, position %s', mat2str(counts), mat2str(c.position(1)));
end

function restart_with_other_devices(c)
  % Device 2 unplugged and device 3 plugged in while the controller was off; its counts start
  % afresh at the start positions.
  c.moveBy(1, [200 0 0]);
  c.waitForMove(1, 10);
  sim_control(3, 'restart 2500 1,3');
  await_condition(@() !c.Online, 'the unit stayed online');
  await_condition(@() c.Online, 'the unit did not come back');
  assert(isequal(c.ConnectedDevices, [1 3]), 'connected %s', mat2str(c.ConnectedDevices));
  assert(c.ActiveDevice == 1, 'active %d', c.ActiveDevice);
  assert(isequal(c.position(1), [10000 10000 5000]) && isequal(c.position(3), [10000 10000 5000]), ...
         'positions %s and %s', mat2str(c.position(1)), mat2str(c.position(3)));
  sim_control(3, 'clear');
  try
    c.moveBy(2, [100 0 0]);
    error('a move of the device that is gone went through');
  catch err
    assert(strcmp(err.identifier, 'QuavertonMex:notConnected'), '%s', err.message);
  end
  assert(isempty(sim_frame_records(3)(arrayfun(@(f) f.bytes(1) != 'C', sim_frame_records(3)))), ...
         'frames sent for the device that is gone');
  c.moveBy(3, [100 0 0]);
  assert(isequal(c.waitForMove(3, 10), [10100 10000 5000]), 'device 3 at %s', mat2str(c.position(3)));
end

function refused_and_nothing_sent(c, what)
  calls = {@() c.moveTo(1, [10100 10000 5000]), @() c.moveBy(1, [100 0 0]), ...
           @() c.moveRealBy(2, [0 100 0]), @() c.moveRealTo(1, [1 2 3]), @() c.home(), ...
           @() c.centre(), @() c.stop(), @() c.workPosition(), @() c.calibrateGoto(1)};
  for k = 1:numel(calls)
    try
      calls{k}();
      error('%s: call %d went through', what, k);
    catch err
      assert(strcmp(err.identifier, 'quaverton:Controller:offline'), '%s: call %d: %s', what, ...
             k, err.message);
      assert(!isempty(strfind(err.message, 'power and cable')), '%s', err.message);
    end
  end
end
