% test_moves  Moves from Octave as the poller sees them, refused targets, and the device settings.
% sim: --com 3
function test_moves()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));

  move_seen_through_the_poller(h);
  hand_move_seen_through_the_poller(h);
  refused_targets_send_nothing(h);
  step_size_and_handedness(h);
  straight_line_move(h);
end

function move_seen_through_the_poller(h)
  % 9000.04 µm is 144000.64 microsteps: the controller is sent 144001, and that is what comes
  % back. (From 10000 µm the move takes well under the command's 2 s reply limit.)
  assert(QuavertonMex('SetCurrentPosition', h, 1, 9000.04, 9500, 4800.5) == 0);
  wait_for_position(h, 1, [9000.0625 9500 4800.5]);
  real = QuavertonMex('GetRealPosition', h, 1);
  assert(isequal(real, [9000.0625 9500 4800.5]), 'real %s', mat2str(real));
end

function hand_move_seen_through_the_poller(h)
  before = QuavertonMex('GetCurrentPosition', h, 1);
  sim_control(3, 'knob 1 1600 0 -16');  % 100 µm in X, -1 µm in Z, no command involved
  wait_for_position(h, 1, before + [100 0 -1]);
end

function refused_targets_send_nothing(h)
  before = QuavertonMex('GetCurrentPosition', h, 1);
  sim_control(3, 'clear');
  targets = {[NaN 0 0], [0 Inf 0], [0 0 -Inf], [25000.032 0 0], [0 2^32 * 0.0625 0]};
  for k = 1:numel(targets)
    t = targets{k};
    assert(QuavertonMex('SetCurrentPosition', h, 1, t(1), t(2), t(3)) == -1, 'target %d', k);
    % Refused: the cache still shows where the device stands, not the target.
    assert(isequal(QuavertonMex('GetCurrentPosition', h, 1), before), 'cache after %d', k);
  end
  frames = sim_frames(3, true);
  moves = frames(cellfun(@(f) f(1) == 'M', frames));
  assert(isempty(moves), '%d move frame(s) sent', numel(moves));
end

function step_size_and_handedness(h)
  p = QuavertonMex('GetCurrentPosition', h, 1);
  % Twice the step size: the same counts read as twice the distance after the next update.
  assert(QuavertonMex('SetDeviceType', h, 1, 0, 0, 2, 1) == 0);
  assert(QuavertonMex('UpdateCurrentPosition', h) == 1);
  q = QuavertonMex('GetCurrentPosition', h, 1);
  assert(isequal(q, [2 * p(1:2) p(3)]), 'after factor 2: %s from %s', mat2str(q), mat2str(p));
  % Type 1 has 0.078125 µm per step in X and Y; a NaN factor counts as none.
  assert(QuavertonMex('SetDeviceType', h, 1, 0, 1, NaN, 1) == 0);
  assert(QuavertonMex('UpdateCurrentPosition', h) == 1);
  q = QuavertonMex('GetCurrentPosition', h, 1);
  assert(isequal(q, [1.25 * p(1:2) p(3)]), 'type 1: %s from %s', mat2str(q), mat2str(p));
  % Left-handed: the real frame mirrors X at once.
  assert(QuavertonMex('SetDeviceType', h, 1, -1, 0, 1, 1) == 0);
  assert(QuavertonMex('UpdateCurrentPosition', h) == 1);
  real = QuavertonMex('GetRealPosition', h, 1);
  assert(isequal(real, [-p(1) p(2:3)]), 'left-handed real %s', mat2str(real));
  % A real-frame target 50 µm further along real X is 50 µm back along device X.
  assert(QuavertonMex('SetRealPosition', h, 1, real(1) + 50, real(2), real(3)) == 0);
  wait_for_position(h, 1, p - [50 0 0]);
  assert(QuavertonMex('SetDeviceType', h, 1, 1, 0, 1, 1) == 0);
end

function straight_line_move(h)
  p = QuavertonMex('GetCurrentPosition', h, 1);
  target = p + [300 -200 100];
  assert(QuavertonMex('SetStraightLine', h, 1, 4) == 0);
  sim_control(3, 'clear');
  assert(QuavertonMex('SetCurrentPosition', h, 1, target(1), target(2), target(3)) == 0);
  assert(QuavertonMex('SetStraightLine', h, 0, 4) == 0);
  frames = sim_frames(3, true);
  letters = char(cellfun(@(f) f(1), frames));
  assert(strcmp(letters, 'OSF'), 'frames %s', letters);
  assert(frames{2}(2) == 12, 'speed byte %d', frames{2}(2));
  wait_for_position(h, 1, target);
  % Switched off: the next move is a plain one.
  sim_control(3, 'clear');
  assert(QuavertonMex('SetCurrentPosition', h, 1, p(1), p(2), p(3)) == 0);
  frames = sim_frames(3, true);
  assert(numel(frames) == 1 && frames{1}(1) == 'M' && numel(frames{1}) == 13);
end

% Waits until the poller has reported `expected` for longer than two of its cycles.
function wait_for_position(h, d, expected)
  same = 0;
  for k = 1:200
    p = QuavertonMex('GetCurrentPosition', h, d);
    if isequal(p, expected)
      same = same + 1;
      if same >= 6
        return;
      end
    else
      same = 0;
    end
    pause(0.05);
  end
  error('device %d at %s, expected %s', d, mat2str(p), mat2str(expected));
end
