% test_controller_recovery  quaverton.Controller never moves from a stale belief, against a device
% that takes seconds to travel (1000 um/s, moves acknowledged at once): a device stopped short by
% the knob fails its wait at once and backs off from where it stands; a device one microstep
% short of its target has not arrived; a reconnect that finds a device elsewhere; replies 0.5 s late do
% not end a wait while the device travels; a move after the class's own select goes 200 ms
% after the select's reply.
% sim: --com 3 --ack-immediate --speed 1000 --devices 1,2 --centre 200000,160000,80000
function test_controller_recovery()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');
  c = quaverton.Controller(3);
  stall_then_back_off(c);
  relative_move_during_a_travel(c);
  one_microstep_short_is_not_there(c);
  reconnect_finds_the_device_elsewhere(c);
  late_replies_wait_for_rest(c);
  move_goes_200_ms_after_the_select_reply(c);
end

function stall_then_back_off(c)
  c.moveBy(1, [3000 0 0]);  % 3 s of travel
  pause(0.3);
  sim_control(3, 'knob 1 0 0 0');  % stops it where it is, as a stall would
  clock = tic();
  try
    c.waitForMove(1, 20);
    error('the wait succeeded for a device that stopped short');
  catch err
    assert(strcmp(err.identifier, 'quaverton:Controller:stoppedShort'), '%s', err.message);
    assert(!isempty(strfind(err.message, 'starts from the position')), '%s', err.message);
  end
  % At once: three readings at rest, not the time limit.
  assert(toc(clock) < 3, 'the stop was noticed after %.1f s', toc(clock));
  [at, moving] = sim_device(3, 1);
  assert(!moving && at(1) < 160000 + 3000 * 16, 'controller %s', mat2str(at));
  assert(isequal(c.position(1), at * 0.0625), 'position %s, controller %s', ...
         mat2str(c.position(1)), mat2str(at));
  assert(isequal(c.target(1), [13000 10000 5000]), 'target %s', mat2str(c.target(1)));
  sim_control(3, 'clear');
  c.moveBy(1, [-100 0 0]);
  assert(isequal(sim_sent_counts(3), at - [1600 0 0]), 'sent %s, device at %s', ...
         mat2str(sim_sent_counts(3)), mat2str(at));
  c.waitForMove(1, 5);
end

function relative_move_during_a_travel(c)
  % Without a wait: readings on the way to the target keep it the start of the next relative
  % move; a device read at rest short of it (stopped by the knob) does not.
  cases = {
    % knob during the travel, expected target of the second move from (target, at)
    '',             @(target, at) target + [1600 0 0]
    'knob 1 0 0 0', @(target, at) at + [1600 0 0]
  };
  for k = 1:rows(cases)
    [knob, expected] = cases{k, :};
    from = c.position(1);
    c.moveBy(1, [-2000 0 0]);  % 2 s of travel
    pause(0.5);
    if !isempty(knob)
      sim_control(3, knob);
      pause(0.5);
    end
    sim_control(3, 'clear');
    c.moveBy(1, [100 0 0]);
    [at, ~] = sim_device(3, 1);
    want = expected(round((from - [2000 0 0]) / 0.0625), at);
    got = sim_sent_counts(3);
    % While it travels the controller has gone on a little since the reading.
    assert(isequal(got(2:3), want(2:3)) && abs(got(1) - want(1)) <= 2000 * (k == 2), ...
           'case %d: sent %s, expected %s', k, mat2str(got), mat2str(want));
    c.waitForMove(1, 10);
  end
end

function one_microstep_short_is_not_there(c)
  % At rest one microstep short of its target: not there, and said so at once.
  c.moveTo(1, [10000 10000 5000]);
  c.waitForMove(1, 10);
  sim_control(3, 'knob 1 -1 0 0');
  pause(0.3);
  try
    p = c.waitForMove(1, 10);
    error('a device one microstep short counted as arrived (%s)', mat2str(p));
  catch err
    assert(strcmp(err.identifier, 'quaverton:Controller:stoppedShort'), '%s', err.message);
  end
  sim_control(3, 'clear');
  c.moveBy(1, [0 0 10]);
  assert(isequal(sim_sent_counts(3), [159999 160000 80160]), 'sent %s', mat2str(sim_sent_counts(3)));
  c.waitForMove(1, 5);
end

function reconnect_finds_the_device_elsewhere(c)
  % A move not yet confirmed; meanwhile the controller is cut off and its device moved (as a
  % restart or a hand on the knob while the cable is out would leave it).
  c.moveTo(1, [10500 10000 5000]);
  pause(1);
  sim_control(3, 'drop');
  sim_control(3, 'knob 1 -8000 4000 0');
  pause(1);
  sim_control(3, 'restore');
  await_condition(@() c.Online && c.position(1)(2) == 10250, 'the unit did not read the device again');
  [at, moving] = sim_device(3, 1);
  assert(!moving, 'still moving at %s', mat2str(at));
  sim_control(3, 'clear');
  c.moveBy(1, [100 0 0]);
  assert(isequal(sim_sent_counts(3), at + [1600 0 0]), 'sent %s, device at %s', ...
         mat2str(sim_sent_counts(3)), mat2str(at));
  c.waitForMove(1, 5);
end

function late_replies_wait_for_rest(c)
  % Replies 0.5 s late, a reading every 0.6 s or so: a wait for a target and one without (the
  % centre is 2500 um away in X, then back) return only once the device stands still.
  c.moveTo(1, [10000 10000 5000]);
  c.waitForMove(1, 10);
  sim_control(3, 'delay 500');
  restore = onCleanup(@() sim_control(3, 'delay 0'));
  cases = {
    % command, where the device ends
    @() c.centre(),                [12500 10000 5000]
    @() c.moveBy(1, [-2500 0 0]),  [10000 10000 5000]
  };
  for k = 1:rows(cases)
    [command, expected] = cases{k, :};
    clock = tic();
    command();
    p = c.waitForMove(1, 30);
    took = toc(clock);
    [at, moving] = sim_device(3, 1);
    assert(!moving && isequal(at * 0.0625, p) && isequal(p, expected), ...
           'case %d: returned %s after %.2f s; controller %s, moving %d', k, mat2str(p), ...
           took, mat2str(at * 0.0625), moving);
  end
end

function move_goes_200_ms_after_the_select_reply(c)
  % Replies 0.3 s late: the select's reply, not its frame, starts the controller's 200 ms.
  sim_control(3, 'delay 300');
  restore = onCleanup(@() sim_control(3, 'delay 0'));
  assert(c.ActiveDevice == 1);
  p = c.position(2);
  sim_control(3, 'clear');
  c.moveTo(2, p + [0 100 0]);
  frames = sim_frame_records(3);
  assert(strcmp(char(arrayfun(@(f) f.bytes(1), frames)), 'IM'), 'frames %s', ...
         char(arrayfun(@(f) f.bytes(1), frames)));
  replied = NaN;
  for line = sim_control(3, 'replies')
    parts = strsplit(strtrim(line{1}));
    % The select's reply: the device number and 0D, after the select frame.
    if numel(parts) == 4 && strcmp(parts{3}, '02') && str2double(parts{2}) > frames(1).last
      replied = str2double(parts{2});
      break;
    end
  end
  assert(!isnan(replied), 'no reply to the select');
  assert(frames(2).first - replied >= 0.2, 'M %.3f s after the select''s reply', ...
         frames(2).first - replied);
  c.waitForMove(2, 10);
  c.select(1);
end
