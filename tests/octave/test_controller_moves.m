% test_controller_moves  quaverton.Controller's moves against a controller that acknowledges a
% move at once (the module's cache shows the target before the device has travelled):
% waitForMove returns only once the device is there, at rest; refused moves raise the module's
% status and send nothing; a move of a device that is not active selects it first; the timeout,
% stop and an offline controller end a wait with an error. A wait tells its progress, to a
% function or on one line; the step sizes and the real-frame target are the module's.
% sim: --com 3 --ack-immediate --devices 1,2
function test_controller_moves()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');
  c = quaverton.Controller(3);
  wait_returns_at_the_target(c);
  wait_tells_its_progress(c);
  refused_moves_send_nothing(c);
  inactive_device_is_selected_first(c);
  real_frame_move_of_a_left_handed_device(c);
  linked_move_waits_for_its_leader(c);
  timeout_and_stop(c);
  offline_controller_ends_the_wait(c);
end

function wait_returns_at_the_target(c)
  % 1500.04 um is 24000.64 microsteps: 24001 are sent. At 3000 um/s the travel takes 0.5 s.
  c.moveBy(1, [1500.04 -600 0]);
  clock = tic();
  p = c.waitForMove(1);
  took = toc(clock);
  target = [10000 + 24001 * 0.0625, 9400, 5000];
  assert(isequal(p, target), 'waitForMove gave %s', mat2str(p));
  assert(took >= 0.5, 'waitForMove returned after %.2f s, before the travel ended', took);
  [counts, moving] = sim_device(3, 1);
  assert(isequal(counts, [184001 150400 80000]) && !moving, 'controller: %s moving %d', ...
         mat2str(counts), moving);
  assert(isequal(c.position(1), target));
  % Two relative moves in a row add up, although the first has not arrived yet.
  c.moveBy(1, [-300 0 0]);
  c.moveBy(1, [-200 0 0]);
  assert(isequal(c.waitForMove(1), target - [500 0 0]));
  % Moves to rest and no move at all: waitForMove returns the position.
  assert(isequal(c.waitForMove(1, 5), target - [500 0 0]));
end

function wait_tells_its_progress(c)
  % 3000 um at 3000 um/s: about 1 s of travel, some 20 looks.
  from = c.position(1);
  c.moveBy(1, [-3000 0 0]);
  global told
  told = zeros(0, 5);
  p = c.waitForMove(1, 10, 'Progress', @tell);
  steps = told;
  assert(rows(steps) >= 5 && all(steps(:, 1) == 1), 'told %d steps', rows(steps));
  left = steps(!isnan(steps(:, 2)), 2);
  assert(left(1) > 1000 && left(end) == 0 && all(diff(left) <= 0), 'distances %s', mat2str(left'));
  assert(isequal(steps(end, 3:5), p), 'last reading %s, returned %s', mat2str(steps(end, 3:5)), ...
         mat2str(p));
  % On one line that updates in place, ended when the wait ends.
  c.moveBy(1, [3000 0 0]);
  shown = evalc('p = c.waitForMove(1, 10, ''Progress'', true);');
  assert(isequal(p, from) && numel(strfind(shown, 'um left')) >= 5 && any(shown == "\b") && ...
         shown(end) == "\n" && sum(shown == "\n") == 1, 'shown: %s', strrep(shown, "\b", '<BS>'));
end

function tell(d, left, at)
  % A progress function: each step told, as [device left x y z].
  global told
  told(end + 1, :) = [d left at];
end

function linked_move_waits_for_its_leader(c)
  % The leader and the follower are waited for; the follower is not selected while linking is on
  % (its travel would be taken for a hand move and passed on).
  c.select(1);
  c.link([1 2]);
  leader = c.realPosition(1);
  follower = c.realPosition(2);
  c.moveBy(1, [100 0 0]);
  c.waitForMove(1);
  moved = c.realPosition(1) - leader;
  % The follower is waited for on fresh readings of it: it stays unselected.
  p = c.waitForMove(2);
  assert(c.ActiveDevice == 1 && isequal(p, c.position(2)), 'active %d, follower at %s', ...
         c.ActiveDevice, mat2str(p));
  c.unlink();
  c.waitForMove(2);
  % The same displacement in the real frame (device 1 is left-handed by now: -100 in real X).
  assert(isequal(abs(moved), [100 0 0]) && isequal(c.realPosition(2) - follower, moved), ...
         'leader moved %s, follower %s', mat2str(moved), mat2str(c.realPosition(2) - follower));
  c.select(1);
end

function refused_moves_send_nothing(c)
  sim_control(3, 'clear');
  before = c.position(1);
  cases = {
    % device, target, identifier
    1, [NaN 10000 5000],     'QuavertonMex:notANumber'
    1, [10000 Inf 5000],     'QuavertonMex:notANumber'
    1, [25000.04 10000 0],   'QuavertonMex:beyondTravel'
    1, [10000 -0.01 5000],   'quaverton:Controller:negativeTarget'
    2, [-5 10000 5000],      'quaverton:Controller:negativeTarget'
    2, [NaN 10000 5000],     'QuavertonMex:notANumber'
    3, [10000 10000 5000],   'QuavertonMex:notConnected'
    0, [10000 10000 5000],   'quaverton:Controller:badArgument'
    1, [10000 10000],        'quaverton:Controller:badArgument'
    1, 'abc',                'quaverton:Controller:badArgument'
  };
  for k = 1:rows(cases)
    [device, target, id] = cases{k, :};
    try
      c.moveTo(device, target);
      error('case %d: the move was made', k);
    catch err
      assert(strcmp(err.identifier, id), 'case %d: %s (%s)', k, err.identifier, err.message);
      assert(strncmp(err.message, 'moveTo', 6), 'case %d: message "%s"', k, err.message);
    end
  end
  letters = frame_letters(sim_frames(3, true));
  assert(isempty(letters), 'frames sent: %s', letters);
  assert(isequal(c.position(1), before) && c.ActiveDevice == 1, 'at %s (before %s), active %d', mat2str(c.position(1)), mat2str(before), c.ActiveDevice);
  % The refused moves left no target behind: the wait returns where the device stands.
  assert(isequal(c.waitForMove(1, 5), before));
end

function inactive_device_is_selected_first(c)
  assert(c.ActiveDevice == 1);
  sim_control(3, 'clear');
  c.moveTo(2, [10000 10750 5000]);
  frames = sim_frame_records(3);
  letters = frame_letters({frames.bytes});
  assert(strcmp(letters, 'IM'), 'frames %s', letters);
  assert(frames(1).bytes(2) == 2, 'selected device %d', frames(1).bytes(2));
  % The controller takes a move for a newly selected device only after 200 ms.
  assert(frames(2).first - frames(1).last >= 0.2, 'M %.3f s after I', ...
         frames(2).first - frames(1).last);
  assert(isequal(c.waitForMove(2), [10000 10750 5000]) && c.ActiveDevice == 2);
  [counts, moving] = sim_device(3, 2);
  assert(isequal(counts, [160000 172000 80000]) && !moving, 'device 2: %s', mat2str(counts));
  % Waiting for the other device selects it.
  sim_control(3, 'clear');
  c.waitForMove(1);
  assert(strcmp(frame_letters(sim_frames(3, true)), 'I') && c.ActiveDevice == 1);
end

function real_frame_move_of_a_left_handed_device(c)
  p = c.position(1);
  c.setDeviceType(1, -1, 0);
  % Along real +X is along device -X, at once: the reading from before the change (real X
  % still +X) is no start for a real-frame move.
  c.moveRealBy(1, [400 0 -100]);
  assert(isequal(c.waitForMove(1), p - [400 0 100]), 'at %s', mat2str(c.position(1)));
  r = c.realPosition(1);
  assert(isequal(r, [-p(1) + 400 p(2) p(3) - 100]), 'real %s', mat2str(r));
  % The real-frame target is the one sent, in the frame the device has now.
  [t, real, phase] = c.target(1);
  assert(isequal(t, p - [400 0 100]) && isequal(real, r) && strcmp(phase, 'there'), ...
         'target %s, real %s, %s', mat2str(t), mat2str(real), phase);
  c.setDeviceType(1, 1, 0);
  % Type 1 with a factor, set here or by another program of the session: the module's step sizes.
  c.setDeviceType(2, 1, 1, 2, 1);
  assert(isequal(c.StepSizes(1:2, :), [0.0625 0.0625; 0.15625 0.0625]));
  QuavertonMex('SetDeviceType', c.Handle, 2, 1, 0, 1, 0.5);
  assert(isequal(c.StepSizes(2, :), [0.0625 0.03125]), 'step sizes %s', mat2str(c.StepSizes));
  c.setDeviceType(2, 1, 0);
end

function timeout_and_stop(c)
  from = c.position(1);
  c.moveBy(1, [6000 0 0]);  % 2 s of travel
  try
    c.waitForMove(1, 0.5);
    error('waitForMove returned during the travel');
  catch err
    assert(strcmp(err.identifier, 'quaverton:Controller:moveTimeout'), '%s', err.message);
    target = sprintf('[%.2f %.2f %.2f]', from + [6000 0 0]);
    assert(!isempty(strfind(err.message, target)), 'target not in "%s"', err.message);
  end
  c.stop();
  p = c.waitForMove(1, 10);
  [counts, moving] = sim_device(3, 1);
  assert(!moving && isequal(counts * 0.0625, p), 'controller %s, class %s', ...
         mat2str(counts * 0.0625), mat2str(p));
  assert(p(1) > from(1) && p(1) < from(1) + 6000, 'stopped at %s', mat2str(p));
end

function offline_controller_ends_the_wait(c)
  c.moveBy(1, [100 0 0]);
  sim_control(3, 'silent on');
  clock = tic();
  try
    c.waitForMove(1, 30);
    error('waitForMove returned with the controller silent');
  catch err
    assert(strcmp(err.identifier, 'QuavertonMex:noReply'), '%s: %s', err.identifier, err.message);
  end
  assert(toc(clock) < 12, 'noticed after %.1f s', toc(clock));
  assert(!c.Online);
  sim_control(3, 'silent off');
end

function letters = frame_letters(frames)
  letters = char(cellfun(@(f) f(1), frames));
end
