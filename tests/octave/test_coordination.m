% test_coordination  Linked devices and diagonal mode, through the gateway, poller and controller.
% sim: --com 3 --devices 1,2 --pos 2:240000,120000,40000
%
% Device 1 starts at (10000, 10000, 5000) um, device 2 at (15000, 7500, 2500) um, so a move sent
% for the wrong device, or a follower sent the leader's target, shows in the frames.
function test_coordination()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1, 'InitializeUnit gave %g', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  assert(QuavertonMex('GetCurrentDevice', h) == 1);

  refused_moves_send_nothing(h);
  linked_command_moves_the_other_device(h);
  linked_hand_move_is_passed_on(h);
  diagonal_mode_corrects_a_hand_move(h);
end

% A move that would not reach the named device, or a linked leader's target that cannot be sent,
% sends nothing at all: no select, no follower move, and both caches keep where the devices stand.
function refused_moves_send_nothing(h)
  % {linking mask, device, displacement of the target from where the device stands}
  cases = {
    0, 2, [50 0 0]      % device 2 is not the active one and nothing selects it
    3, 2, [-50 0 0]     % linked, but a leader whose X decreases moves first: it must be active
    3, 1, [20000 0 0]   % linked leader beyond the travel limit: its followers stay too
  };
  for k = 1:rows(cases)
    [mask, d, delta] = cases{k, :};
    assert(QuavertonMex('SetLinkXY', h, mask) == 0);
    before = {QuavertonMex('GetCurrentPosition', h, 1), QuavertonMex('GetCurrentPosition', h, 2)};
    target = before{d} + delta;
    sim_control(3, 'clear');
    r = QuavertonMex('SetCurrentPosition', h, d, target(1), target(2), target(3));
    assert(r == -1, 'case %d answered %g', k, r);
    sent = sim_frames(3, true);
    assert(isempty(sent), 'case %d sent %s', k, hex_frames(sent));
    after = {QuavertonMex('GetCurrentPosition', h, 1), QuavertonMex('GetCurrentPosition', h, 2)};
    assert(isequal(after, before), 'case %d changed the cache', k);
  end
  assert(QuavertonMex('SetLinkXY', h, 0) == 0);
  assert(QuavertonMex('GetCurrentDevice', h) == 1);
end

% A commanded move of linked device 1 moves device 2 by the same displacement. Device 2 is
% selected, given 200 ms, moved, and device 1 is selected again (200 ms); device 1's own move
% comes last when its X grows and first when it shrinks.
function linked_command_moves_the_other_device(h)
  assert(QuavertonMex('SetLinkXY', h, 3) == 0);
  % {displacement, expected order of the frames: 'M1' device 1's move, 'I2' select device 2, ...}
  cases = {
    [100 0 0],  {'I2', 'M2', 'I1', 'M1'}
    [-100 0 0], {'M1', 'I2', 'M2', 'I1'}
  };
  for k = 1:rows(cases)
    [delta, order] = cases{k, :};
    p = {QuavertonMex('GetCurrentPosition', h, 1), QuavertonMex('GetCurrentPosition', h, 2)};
    want = {p{1} + delta, p{2} + delta};
    sim_control(3, 'clear');
    t = want{1};
    assert(QuavertonMex('SetCurrentPosition', h, 1, t(1), t(2), t(3)) == 0, 'case %d', k);

    records = frame_records(3);
    sent = {records.bytes};
    expected = cellfun(@(f) expected_frame(f, want), order, 'UniformOutput', false);
    assert(isequal(sent, expected), 'case %d: sent %s, expected %s', k, hex_frames(sent), ...
           hex_frames(expected));
    % The controller takes a move for a newly selected device only 200 ms after the select.
    selects = find(cellfun(@(f) f(1) == 'I', sent));
    for s = selects(selects < numel(sent))
      gap = records(s + 1).first - records(s).last;
      assert(gap >= 0.2, 'case %d: a move %.3f s after its select', k, gap);
    end

    wait_until(h, @() settled(h, want), 5, 0, sprintf('linked move %d', k));
    assert(QuavertonMex('GetCurrentDevice', h) == 1);
  end
  assert(QuavertonMex('SetLinkXY', h, 0) == 0);
end

% A linked device turned by hand is passed on once the poller has seen it come to rest: device 2
% gets one move by the whole displacement (X and Y; Z only while Z is linked), and device 1 is
% selected again without being moved.
function linked_hand_move_is_passed_on(h)
  % {SetLinkZ flag, knob microsteps of device 1, displacement device 2 follows by, in um}
  cases = {
    % 0.27 s of travel: the poller sees device 1 on its way, and a move passed on before it
    % stopped would show as a second select and move. The 1 um of Z stays with device 1.
    0, [12800 0 16],  [800 0 0]
    1, [0 -1600 32],  [0 -100 2]
  };
  for k = 1:rows(cases)
    [linkZ, knob, follow] = cases{k, :};
    assert(QuavertonMex('SetLinkZ', h, linkZ) == 0);
    assert(QuavertonMex('SetLinkXY', h, 3) == 0);  % displacements count from here
    p = {QuavertonMex('GetCurrentPosition', h, 1), QuavertonMex('GetCurrentPosition', h, 2)};
    want = {p{1} + knob * 0.0625, p{2} + follow};
    sim_control(3, 'clear');
    sim_control(3, sprintf('knob 1 %d %d %d', knob));

    % Done once device 2 stands at its target and the poller has read again after the last
    % frame of the propagation: whatever it sent for this hand move is recorded by then.
    done = @() settled(h, want) && read_after_last_move(3);
    wait_until(h, done, 5, 0, sprintf('hand move %d', k));
    sent = sim_frames(3, true);
    expected = cellfun(@(f) expected_frame(f, want), {'I2', 'M2', 'I1'}, 'UniformOutput', false);
    assert(isequal(sent, expected), 'case %d: sent %s, expected %s', k, hex_frames(sent), ...
           hex_frames(expected));
    assert(QuavertonMex('GetCurrentDevice', h) == 1);
  end
  assert(QuavertonMex('SetLinkZ', h, 0) == 0);
  assert(QuavertonMex('SetLinkXY', h, 0) == 0);
end

% In diagonal mode a hand move seen by the poller is corrected so that the device ends on the line
% through where it stood when the mode was set: a move of the first axis of the pair sets the
% second to origin + dFirst * tan(angle), a move of the second alone sets the first to
% origin + dSecond / tan(angle). The third axis stays.
function diagonal_mode_corrects_a_hand_move(h)
  % {mode, angle, knob microsteps, axis turned, axis corrected, corrected per um turned}
  cases = {
    'X-Z', 45, [3200 0 0],  1, 3, tand(45)
    'Y-Z', 30, [0 -1600 0], 2, 3, tand(30)
    'X-Y', 60, [0 1600 0],  2, 1, 1 / tand(60)
  };
  for k = 1:rows(cases)
    [mode, angle, knob, turned, corrected, slope] = cases{k, :};
    origin = QuavertonMex('GetCurrentPosition', h, 1);
    assert(settled(h, {origin, QuavertonMex('GetCurrentPosition', h, 2)}), 'stale at case %d', k);
    assert(QuavertonMex('SetDiagonalMode', h, 1, mode, angle) == 0);
    sim_control(3, sprintf('knob 1 %d %d %d', knob));

    % Standing still for longer than two poller cycles in diagonal mode (a 0.128 s sleep and a
    % read each): a correction would have shown by then.
    wait_until(h, @() moved_and_still(h, origin, turned), 5, 0.5, sprintf('%s hand move', mode));
    p = QuavertonMex('GetCurrentPosition', h, 1);
    assert(QuavertonMex('SetDiagonalMode', h, 1, 'Off', 0) == 0);
    d = p - origin;
    % The correction may cut the hand move short; it still went the way it was turned.
    assert(sign(d(turned)) == sign(knob(turned)), '%s: turned axis moved by %g', mode, d(turned));
    off_line = d(corrected) - d(turned) * slope;
    assert(abs(off_line) <= 0.0625, '%s %g deg: %s from %s is %g um off the line', mode, angle, ...
           mat2str(p), mat2str(origin), off_line);
    other = setdiff(1:3, [turned corrected]);
    assert(d(other) == 0, '%s: the third axis moved to %s', mode, mat2str(p));
  end
end

% Device 1's position once it has left `origin` along `axis` and stands still where the cache
% says; [] before.
function p = moved_and_still(h, origin, axis)
  p = QuavertonMex('GetCurrentPosition', h, 1);
  if p(axis) == origin(axis) || !settled(h, {p, QuavertonMex('GetCurrentPosition', h, 2)})
    p = [];
  end
end

% Both devices stand still on the controller where the cache says, and that is `want` (1 x 2 cell
% of positions in um).
function ok = settled(h, want)
  [counts, moving] = sim_devices(3);
  ok = !any(moving);
  for d = 1:2
    ok = ok && isequal(counts(d, :) * 0.0625, want{d}) ...
         && isequal(QuavertonMex('GetCurrentPosition', h, d), want{d});
  end
end

% The simulator has a position query recorded after its last other frame.
function ok = read_after_last_move(com)
  letters = [];
  for line = sim_control(com, 'frames')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) >= 4 && strcmp(parts{1}, 'frame')
      letters(end + 1) = hex2dec(parts{4});
    end
  end
  other = find(letters != 'C', 1, 'last');
  ok = !isempty(other) && any(letters(other + 1:end) == 'C');
end

% Positions in microsteps (one row per device) and moving flags of devices 1 and 2, from the
% simulator's state.
function [counts, moving] = sim_devices(com)
  counts = NaN(2, 3);
  moving = true(2, 1);
  for line = sim_control(com, 'state')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) >= 7 && strcmp(parts{1}, 'device') && any(str2double(parts{2}) == [1 2])
      d = str2double(parts{2});
      counts(d, :) = str2double(parts(4:6));
      moving(d) = strcmp(parts{7}, 'moving');
    end
  end
end

% The frames other than position queries, with the times of their first and last byte (s).
function records = frame_records(com)
  records = struct('bytes', {}, 'first', {}, 'last', {});
  for line = sim_control(com, 'frames')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) < 4 || !strcmp(parts{1}, 'frame')
      continue;
    end
    bytes = uint8(hex2dec(parts(4:end)))';
    if bytes(1) != 'C'
      records(end + 1) = struct('bytes', bytes, 'first', str2double(parts{2}), ...
                                'last', str2double(parts{3}));
    end
  end
end

% 'I2' is the select of device 2; 'M1' the move of device 1 to want{1} (um).
function f = expected_frame(name, want)
  d = name(2) - '0';
  if name(1) == 'I'
    f = uint8([double('I') d]);
  else
    f = [uint8('M') typecast(uint32(want{d} / 0.0625), 'uint8')];
  end
end

function s = hex_frames(frames)
  s = strjoin(cellfun(@(f) sprintf('%02X', f), frames, 'UniformOutput', false), ' ');
  if isempty(s)
    s = '(nothing)';
  end
end

% Waits, at most limit_s, until probe() has given the same answer, neither empty nor false, for
% hold_s without a break; the error shows where both devices stand, in the cache and on the
% controller.
function wait_until(h, probe, limit_s, hold_s, what)
  deadline = time() + limit_s;
  since = [];
  held = [];
  while time() < deadline
    answer = probe();
    done = !isempty(answer) && !isequal(answer, false);
    if !done || !isequal(answer, held)
      since = [];
    end
    if done && isempty(since)
      since = time();
      held = answer;
    end
    if !isempty(since) && time() - since >= hold_s
      return;
    end
    pause(0.05);
  end
  [counts, moving] = sim_devices(3);
  error('%s: not done within %g s; cache %s and %s, controller %s um, moving %s', what, limit_s, ...
        mat2str(QuavertonMex('GetCurrentPosition', h, 1)), ...
        mat2str(QuavertonMex('GetCurrentPosition', h, 2)), mat2str(counts * 0.0625), ...
        mat2str(moving'));
end
