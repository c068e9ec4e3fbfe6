% test_controller_workpos  quaverton.Controller.workPosition against a controller that
% acknowledges home at once: the class waits in M-code until the device is near the origin,
% telling its progress on the way, and only then does the module home again and send the work
% position; a controller that stops answering during the home raises and gets no work position.
% (A home whose acknowledgement alone is missing is no failure: the controller sends it at the
% end of the move, which for a long home comes after the module stopped waiting.)
% sim: --com 3 --ack-immediate
function test_controller_workpos()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');
  c = quaverton.Controller(3);
  home_then_work_position(c);
  silent_controller_gets_no_work_position(c);
end

function home_then_work_position(c)
  sim_control(3, 'clear');
  global told
  told = zeros(0, 5);
  clock = tic();
  c.workPosition('Progress', @tell);
  took = toc(clock);
  frames = moves_and_actions(3);
  assert(strcmp([frames.letter], 'HHY'), 'frames %s', [frames.letter]);
  % Z (5000 um at 3000 um/s) reaches the origin first, after about 1.7 s; until then only the
  % position queries went out, and the module's own wait found the device home at once.
  % X and Y (10000 um) would get there only after 3.3 s: one axis near the origin is enough.
  assert(frames(2).time - frames(1).time >= 1.6 && frames(2).time - frames(1).time < 2.8, ...
         'second H %.2f s after the first', frames(2).time - frames(1).time);
  assert(frames(3).time - frames(2).time < 0.5, 'Y %.2f s after H', frames(3).time - frames(2).time);
  assert(took < frames(3).time - frames(1).time + 1, 'workPosition took %.1f s', took);
  % Told as it went: the axis nearest to 0, Z, down to within 16 um of it.
  left = told(:, 2);
  assert(rows(told) >= 10 && all(told(:, 1) == 1) && all(diff(left) <= 0) && left(1) > 1000 && ...
         left(end) <= 16 && isequal(left, min(told(:, 3:5), [], 2)), 'told %s', mat2str(left'));
  % The work position (200000, 200000, 100000 microsteps) is reached afterwards.
  assert(isequal(c.waitForMove(1, 20), [12500 12500 6250]), 'at %s', mat2str(c.position(1)));
end

function silent_controller_gets_no_work_position(c)
  sim_control(3, 'silent on');
  sim_control(3, 'clear');
  try
    c.workPosition();
    error('workPosition went on with a controller that stopped answering');
  catch err
    assert(strcmp(err.identifier, 'QuavertonMex:noReply'), '%s: %s', err.identifier, err.message);
    assert(strncmp(err.message, 'workPosition', 12), 'message "%s"', err.message);
  end
  frames = moves_and_actions(3);
  assert(strcmp([frames.letter], 'H'), 'frames %s', [frames.letter]);
  sim_control(3, 'healthy');
end

function tell(d, left, at)
  % A progress function: each step told, as [device left x y z].
  global told
  told(end + 1, :) = [d left at];
end

% The frames other than position queries, with the time each arrived (s).
function frames = moves_and_actions(com)
  frames = struct('letter', {}, 'time', {});
  for line = sim_control(com, 'frames')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) >= 4 && strcmp(parts{1}, 'frame') && !strcmp(parts{4}, '43')
      frames(end + 1) = struct('letter', char(hex2dec(parts{4})), 'time', str2double(parts{2}));
    end
  end
end
