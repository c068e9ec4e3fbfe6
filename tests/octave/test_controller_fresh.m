% test_controller_fresh  quaverton.Controller never moves a device from an old belief, against
% devices that take seconds to travel (1000 um/s, moves acknowledged at once): a device placed by
% hand while another was active is read before a relative move and before linking; a move stopped
% short by a hand is not one on its way; a linked follower is waited for on fresh readings and
% shown with its target; waits count only readings since the move; after a timed-out wait, a
% turned or mirrored frame and a second move before any reading each start where they should; a
% calibration point that was never stored is refused; devices that are not connected are refused
% by every call, link too.
% sim: --com 3 --ack-immediate --speed 1000 --devices 1,2
function test_controller_fresh()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');
  c = quaverton.Controller(3);
  relative_move_of_a_device_placed_by_hand(c);
  link_keeps_a_placement_by_hand(c);
  stopped_by_hand_is_not_on_its_way(c);
  follower_is_waited_for_and_shown(c);
  wait_counts_readings_since_the_move(c);
  where_relative_moves_start(c);
  calibrate_goto_a_point_not_stored(c);
  a_device_not_connected(c);
end

function a_device_not_connected(c)
  % Device 3 is not there: each call says so, and sends no move.
  sim_control(3, 'clear');
  calls = {@() c.moveBy(3, [100 0 0]), @() c.moveRealBy(3, [100 0 0]), ...
           @() c.moveTo(3, [100 100 100]), @() c.waitForMove(3, 5), @() c.readPosition(3), ...
           @() c.link([3 4]), @() c.link([1 3])};
  for k = 1:numel(calls)
    try
      calls{k}();
      error('case %d: no error', k);
    catch err
      assert(strcmp(err.identifier, 'QuavertonMex:notConnected'), 'case %d: %s', k, err.message);
      assert(!isempty(strfind(err.message, 'not connected')) && ...
             isempty(strfind(err.message, 'power and cable')) && ...
             isempty(regexp(err.message, '\<(Get|Set)[A-Z]', 'once')), 'case %d: %s', k, ...
             err.message);
    end
  end
  frames = sim_frame_records(3);
  assert(!any(arrayfun(@(f) any(f.bytes(1) == 'IM'), frames)), 'a select or move was sent');
  assert(isequal(c.ConnectedDevices, [1 2]));
  % A link of devices that are not there names those that are, and links nothing.
  try
    c.link([3 4]);
  catch err
    assert(!isempty(strfind(err.message, ['not connected to the controller on COM3: [3 4] ' ...
                                          '(connected: [1 2])'])), '%s', err.message);
  end
  assert(QuavertonMex('GetLinkState', c.Handle)(1) == 0, 'linking went on');
end

function calibrate_goto_a_point_not_stored(c)
  t = c.target(1);
  sim_control(3, 'clear');
  try
    c.calibrateGoto(2);
    error('calibrateGoto of a point never stored returned');
  catch err
    assert(strcmp(err.identifier, 'quaverton:Controller:noPoint'), '%s', err.message);
  end
  frames = sim_frame_records(3);
  assert(!any(arrayfun(@(f) f.bytes(1) == 'M', frames)), 'a move was sent');
  assert(isequal(c.target(1), t), 'the target became %s', mat2str(c.target(1)));
  % A stored point: each device is sent back once.
  c.select(1);
  c.calibrateSet(1);
  c.moveBy(1, [100 0 0]);
  c.moveBy(2, [0 100 0]);
  c.waitForMove(2, 10);
  c.waitForMove(1, 10);
  sim_control(3, 'clear');
  c.calibrateGoto(1);
  frames = sim_frame_records(3);
  letters = char(arrayfun(@(f) f.bytes(1), frames));
  letters = letters(letters == 'M' | letters == 'I');
  assert(strcmp(letters, 'MIMI'), 'frames %s', letters);
  c.waitForMove(1, 10);
end

function relative_move_of_a_device_placed_by_hand(c)
  % Device 2 turned by hand to X = 10500 while device 1 is active: its cached position is older.
  c.select(1);
  place_by_hand(2, [8000 0 0]);
  % A fresh reading shows it there, and leaves device 1 active.
  assert(isequal(c.readPosition(2), [10500 10000 5000]) && c.ActiveDevice == 1);
  assert(isequal(c.position(2), [10500 10000 5000]));
  sim_control(3, 'clear');
  c.moveBy(2, [100 0 0]);
  assert(isequal(sim_sent_counts(3), [168000 + 1600, 160000, 80000]), 'sent %s', ...
         mat2str(sim_sent_counts(3)));
  assert(isequal(c.waitForMove(2), [10600 10000 5000]));
  c.select(1);
end

function link_keeps_a_placement_by_hand(c)
  % Pipettes placed by hand, then linked: the follower keeps its placement.
  at = sim_device(3, 2);
  place_by_hand(2, [8000 0 0]);
  c.link([1 2]);
  unlinked = onCleanup(@() c.unlink());
  sim_control(3, 'clear');
  leader = sim_device(3, 1);
  c.moveBy(1, [100 0 0]);
  c.waitForMove(1);
  assert(isequal(sim_device(3, 2), at + [8000 + 1600, 0, 0]), 'device 2 at %s, placed at %s', ...
         mat2str(sim_device(3, 2)), mat2str(at + [8000 0 0]));
  assert(isequal(sim_device(3, 1), leader + [1600 0 0]));
end

function stopped_by_hand_is_not_on_its_way(c)
  % A move a hand stops half way, and at once a relative move: it starts where the device stands.
  c.select(1);
  c.moveTo(1, [15000 10000 5000]);  % 4.4 s of travel
  pause(1.5);
  sim_control(3, 'knob 1 0 0 0');   % held where it is
  [at, moving] = sim_device(3, 1);
  assert(!moving);
  sim_control(3, 'clear');
  c.moveBy(1, [100 0 0]);
  assert(isequal(sim_sent_counts(3), at + [1600 0 0]), 'sent %s, device stood at %s', ...
         mat2str(sim_sent_counts(3)), mat2str(at));
  c.waitForMove(1, 10);
end

function follower_is_waited_for_and_shown(c)
  c.select(1);
  c.link([1 2]);
  unlinked = onCleanup(@() c.unlink());
  follower = sim_device(3, 2) * 0.0625;
  c.moveBy(1, [0 2000 0]);  % 2 s of travel
  % Device 2 is not active: its wait reads it fresh and never selects it for the poller.
  sim_control(3, 'clear');
  p = c.waitForMove(2, 15);
  assert(isequal(p, follower + [0 2000 0]), 'waitForMove(2) gave %s', mat2str(p));
  assert(isequal(sim_device(3, 2) * 0.0625, p) && c.ActiveDevice == 1);
  frames = sim_frame_records(3);
  selects = frames(arrayfun(@(f) f.bytes(1) == 'I', frames));
  assert(all(arrayfun(@(f) f.bytes(2), selects(2:2:end)) == 1), 'a select of 2 was left on');
  shown = evalc('disp(c)');
  expected = sprintf('sent to %s um (there)', um(p));
  assert(!isempty(strfind(shown, expected)), 'no "%s" in:\n%s', expected, shown);
  % With device 2 selected, the leader is the one that is not active: waited for all the same.
  c.select(2);
  assert(isequal(c.waitForMove(1, 15), c.target(1)));
  c.select(1);
end

function wait_counts_readings_since_the_move(c)
  % A move to where the device stands: only readings since the command count, not the ones
  % before (the module's judge calls a device there from its first reading at the target).
  c.select(1);
  p = c.waitForMove(1, 10);
  h = c.Handle;
  c.moveTo(1, p);
  before = QuavertonMex('GetMeasuredPosition', h, 1)(8);
  assert(isequal(c.waitForMove(1, 10), p));
  after = QuavertonMex('GetMeasuredPosition', h, 1)(8);
  assert(after - before >= 1, 'returned after %d readings since the move', after - before);
end

function where_relative_moves_start(c)
  c.select(1);
  c.moveTo(1, [10000 10000 5000]);
  c.waitForMove(1, 10);
  % A timed-out wait while the device still travels changes nothing: the next relative move
  % adds to the target of the move on its way (the module's rule, as any other program has it).
  c.moveBy(1, [3000 0 0]);
  try
    c.waitForMove(1, 0.7);
    error('the wait returned during the travel');
  catch err
    assert(strcmp(err.identifier, 'quaverton:Controller:moveTimeout'), '%s', err.message);
  end
  sim_control(3, 'clear');
  c.moveBy(1, [100 0 0]);
  sent = sim_sent_counts(3);
  assert(isequal(sent, [208000 + 1600, 160000, 80000]), 'sent %s', mat2str(sent));
  c.waitForMove(1, 10);
  % A turned and a mirrored device: relative moves add to the device-frame reading.
  cases = {
    % set the frame, set it back
    @() c.setDeviceAngle(1, 90),   @() c.setDeviceAngle(1, 0)
    @() c.setDeviceType(1, -1, 0), @() c.setDeviceType(1, 1, 0)
  };
  for k = 1:rows(cases)
    [turn, back] = cases{k, :};
    at = sim_device(3, 1);
    turn();
    sim_control(3, 'clear');
    c.moveBy(1, [100 -50 20]);
    assert(isequal(sim_sent_counts(3), at + [1600 -800 320]), 'case %d: sent %s from %s', k, ...
           mat2str(sim_sent_counts(3)), mat2str(at));
    c.waitForMove(1, 10);
    back();
  end
  % A second relative move right after the first, before any reading: from the first's target.
  at = sim_device(3, 1);
  c.moveBy(1, [200 0 0]);
  sim_control(3, 'clear');
  c.moveBy(1, [200 0 0]);
  assert(isequal(sim_sent_counts(3), at + [6400 0 0]), 'sent %s from %s', mat2str(sim_sent_counts(3)), ...
         mat2str(at));
  c.waitForMove(1, 10);
end

function place_by_hand(d, counts)
  sim_control(3, sprintf('knob %d %d %d %d', d, counts));
  await_condition(@() !nth_output(2, @sim_device, 3, d), 'the knob move did not end');
end

function v = nth_output(n, f, varargin)
  [out{1:n}] = f(varargin{:});
  v = out{n};
end

function s = um(v)
  s = sprintf('[%.2f %.2f %.2f]', v(1), v(2), v(3));
end
