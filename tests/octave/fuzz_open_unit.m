% fuzz_open_unit  Seeded random calls of every command against the open unit h on COM<com>.
%
%   stats = fuzz_open_unit(h, com, seed, calls) makes `calls` calls, drawn from the table below
%   with the random generator seeded by `seed`, so that a failure names a call that the same
%   seed and count replay. Each call's arguments come from pools of usable and unusable values.
%   After every call:
%     - the answer is a real double of the shape its command gives (positions 1x3, the device
%       mask 1x4, everything else a scalar), positions are finite, a known command never answers
%       -999 and an unknown one always does;
%     - the unit is still open and online;
%     - the frames that went out during the call (read from the serial log) include a frame that
%       moves a device (M, S, H, Y or N) only when the command may send that letter, and a move
%       command sends exactly one move when it answers 0 and none when it answers -1.
%   At the end, every moving frame the controller received is one of those, in the same order:
%   no move reached it that the log, and so a call, does not account for. Last, with every
%   device back at 0.0625 um per step, the unit's active device and where it stands are the
%   controller's, and one more move gets there.
%
%   The fuzz makes no hand moves and never switches on a correcting diagonal mode ('X-Z', 'Y-Z',
%   'X-Y'), so no poll may send a move by itself. Linking goes on only inside a SetLinkXY step,
%   which switches it off again before the step ends; a poll within the step may pass on a
%   movement it saw earlier, so that step may move devices.
%
%   stats: calls made, calls per command name, moves sent, seconds taken. With the environment
%   variable QUAVERTON_FUZZ_TRACE set, each call is printed before it is made.
function stats = fuzz_open_unit(h, com, seed, calls)
  rand('state', seed);
  trace = !isempty(getenv('QUAVERTON_FUZZ_TRACE'));
  log_path = fullfile(getenv('USERPROFILE'), 'Quaverton_SerialLog.txt');
  log = fopen(log_path, 'r');
  assert(log >= 0, 'no serial log at %s', log_path);
  closer = onCleanup(@() fclose(log));
  pending = '';  % the start of a line of the log not yet complete
  log_moves = {};
  moving = uint8('MSHYN');

  junk = {[], '', 'abc', {}, {1}, struct(), NaN, Inf, -Inf, 1e300, -1e300, 2^31, -2^31 - 1, ...
          2^53, 1 + 2i, true, sparse(1), zeros(0, 3), ones(2, 2, 2), @sin, single(NaN), ...
          int8(-5), uint64(18446744073709551615), [5; 6]};
  pools = struct();
  pools.h = {h, h, h, h, h, h, h + 0.7, int8(h), single(h), [h 7], 0, 2, 9, NaN};
  pools.x = {0, 2, 3, 8, 9, -1, NaN, Inf, [], 'abc', false, 1 + 2i};  % never names h
  pools.p = {com, com, com + 1, 0, 256, -1, NaN, sprintf('COM%d', com)};
  % Devices 1 and 2 are connected. Selecting an absent one costs the select's 2 s time limit,
  % so absent devices are rarer.
  pools.d = {1, 2, 1, 2, 1, 2, 5, 6, -3, 2.7, int32(2), single(1), 3, 4, 0, -1, -2, -4, NaN};
  pools.c = {0, 100.5, 2500.03125, 9999.9375, 12000, 24999.96875, -5, -1e9, 1e-3, 7777.7, ...
             15000, 3000, 20000, 4321.0312, 18000, 25000.1, NaN};
  pools.m = {'Off', 'off', 'OFF', '', 'x-z', 'X-Z ', 'X-Zx', 'Y-Z-', 'XY', 'Off ', ...
             'a text of more than fifteen characters', char(0), 5, NaN, {'X-Z'}};
  pools.a = {0, 30, 45, -45, 90, -90, 180, 1e300, NaN, Inf};
  pools.n = {1, 2, 3, 0, 4, -1, 2.5, NaN};
  pools.k = {0, 0, 1, 2, 3, 15, 16, 255, -1, 2^31, NaN, 'a'};
  % Straight lines take a second a move (the drain waits for the line to fall quiet): mostly off.
  pools.l = {0, 0, 0, 0, 0, 0, 0, 0, 1, -1, NaN, 'a'};
  pools.t = {-1, 0, 1, 2, NaN};
  pools.f = {1, 1, 0.5, 2, 0, -1, NaN, Inf, 1e6};
  pools.s = {0, 1, 8, 16, 17, 255, -1, NaN, 2^31};
  pools.u = {'getcurrentposition', 'SetCurrentPosition ', 'Nope', '', 'CloseUnitX', 5, {}};

  % name, argument kinds (one letter a pool), moving letters it may send, weight. Weights keep
  % the calls that wait on the line (moves, selects, homing, calibration moves) a few percent.
  rows = {
    'GetAvailablePorts',     '',       '',    2
    'InitializeUnit',        'p',      '',    2
    'CloseUnit',             'x',      '',    2
    'GetDeviceMask',         'h',      '',    4
    'GetVersion',            'h',      '',    3
    'GetDeviceStatus',       'h',      '',    3
    'GetCurrentDevice',      'h',      '',    3
    'GetCurrentPosition',    'hd',     '',    8
    'GetRealPosition',       'hd',     '',    6
    'GetDeviceAngle',        'hd',     '',    4
    'SetCurrentPosition',    'hDccc',  'MS',  0.45
    'SetRealPosition',       'hDccc',  'MS',  0.45
    'SetCurrentDevice',      'hd',     '',    0.2
    'UpdateCurrentPosition', 'h',      '',    0.2
    'CommandHome',           'h',      'H',   0.1
    'CommandCenter',         'h',      'N',   0.1
    'CommandWorkPos',        'h',      'HY',  0.06
    'CommandInterrupt',      'h',      '',    0.1
    'SetDeviceType',         'hdttff', '',    0.5
    'SetStraightLine',       'hls',    '',    0.3
    'SetLinkXY',             'hk',     'MS',  0.25
    'SetLinkZ',              'hk',     '',    1.5
    'SetDualUnits',          'hh',     '',    1
    'SetDiagonalMode',       'hdma',   '',    0.5
    'SetDeviceAngle',        'hda',    '',    0.5
    'CalibrateSet',          'hn',     '',    0.25
    'CalibrateGoto',         'hn',     'MS',  0.08
    'CalibrateCalc',         'hh',     '',    0.25
    'CalibrateClear',        'h',      '',    0.3
    '',                      'hd',     '',    3   % a name that is no command (pool u)
  };

  weights = cumsum([rows{:, 4}]);
  stats = struct('calls', 0, 'moves', 0, 'seconds', 0, 'per_command', struct(), ...
                 'seconds_per_command', struct());
  started = tic();
  [~, pending, log_moves] = read_log(log, pending, log_moves, moving);  % identification's

  for call = 1:calls
    row = rows(find(rand() * weights(end) <= weights, 1), :);
    name = row{1};
    if isempty(name)
      name = pick(pools.u);
    end
    % Half the calls are well formed (four in five moves): every argument from its pool, the
    % count the command reads. The others take junk for some arguments and give too few or too
    % many.
    kinds = row{2};
    args = cell(1, numel(kinds));
    well_formed = rand() < 0.5 || (any(kinds == 'D') && rand() < 0.6);
    for k = 1:numel(kinds)
      % Junk could name h, and CloseUnit must never close the unit.
      if kinds(k) == 'D'  % mostly the active device, so that most moves are made
        args{k} = pick(pools.d);
        if rand() < 0.7
          args{k} = QuavertonMex('GetCurrentDevice', h);
        end
      elseif well_formed || rand() < 0.7 || kinds(k) == 'x'
        args{k} = pick(pools.(kinds(k)));
      else
        args{k} = pick(junk);
      end
    end
    r = rand();
    if !well_formed && r < 0.15 && !isempty(args)
      args = args(1:randi(numel(args)) - 1);  % too few
    elseif !well_formed && r < 0.25
      args = [args, junk(randi(numel(junk), 1, randi(2)))];  % more than read
    end
    call_started = tic();
    described = sprintf('seed %d, call %d: %s%s', seed, call, describe(name), describe_args(args));
    if trace
      printf('%s\n', described);
    end

    % The answer: asked for as one output, as two for the port list, or not at all.
    is_move = ischar(name) && ismember(name, {'SetCurrentPosition', 'SetRealPosition'});
    ask = rand();
    asked = true;
    if strcmp(name, 'GetAvailablePorts') && ask < 0.5
      [a, list] = QuavertonMex(name, args{:});
      check_real(list, described);
      assert(isequal(size(list), [1 a]), '%s: %g ports, list of %s', described, a, ...
             mat2str(size(list)));
    elseif ask < 0.15 && !is_move
      QuavertonMex(name, args{:});
      asked = false;
    else
      a = QuavertonMex(name, args{:});
    end
    if strcmp(name, 'SetLinkXY')
      QuavertonMex('SetLinkXY', h, 0);  % linking off again within the step
    end
    if asked
      check_answer(name, args, a, h, com, described);
    end
    status = QuavertonMex('GetDeviceStatus', h);
    assert(status == 1, '%s: the unit''s status is %g, not online', described, status);

    [sent, pending, log_moves] = read_log(log, pending, log_moves, moving);
    letters = cellfun(@(f) f(1), sent);
    moves = letters(ismember(letters, moving));
    stray = moves(!ismember(moves, uint8(row{3})));
    assert(isempty(stray), '%s sent moving frames %s', described, char(stray));
    if is_move
      count = sum(ismember(moves, 'MS'));
      assert(count == (a == 0), '%s answered %g and sent %d moves', described, a, count);
    end
    stats.moves = stats.moves + numel(moves);
    stats.calls = stats.calls + 1;
    field = 'unknown_name';
    if !isempty(row{1})
      field = name;
    end
    if !isfield(stats.per_command, field)
      stats.per_command.(field) = 0;
    end
    stats.per_command.(field) = stats.per_command.(field) + 1;
    if !isfield(stats.seconds_per_command, field)
      stats.seconds_per_command.(field) = 0;
    end
    stats.seconds_per_command.(field) = stats.seconds_per_command.(field) + toc(call_started);
  end

  % Every moving frame the controller received went out through one of the calls above.
  pause(0.2);
  [sent, pending, log_moves] = read_log(log, pending, log_moves, moving);
  letters = cellfun(@(f) f(1), sent);
  assert(!any(ismember(letters, moving)), 'seed %d: moving frames after the last call: %s', ...
         seed, char(letters(ismember(letters, moving))));
  received = sim_frames(com, true);
  received = received(cellfun(@(f) ismember(f(1), moving), received));
  assert(numel(received) == numel(log_moves), ...
         'seed %d: the controller received %d moving frames, the calls sent %d', seed, ...
         numel(received), numel(log_moves));
  for k = 1:numel(received)
    assert(isequal(received{k}, log_moves{k}), 'seed %d: moving frame %d is %s, sent %s', ...
           seed, k, mat2str(received{k}), mat2str(log_moves{k}));
  end

  % The unit still knows the controller: after one poll with every device back at 0.0625 um per
  % step, its active device and that device's position are the controller's; and a move still
  % gets there.
  for d = 1:2
    QuavertonMex('SetDeviceType', h, d, 1, 0, 1, 1);
  end
  [agree, seen] = unit_agrees(h, com, []);
  assert(agree, 'seed %d: after the calls %s', seed, seen);
  active = QuavertonMex('GetCurrentDevice', h);
  target = [1000 2000 3000];
  assert(QuavertonMex('SetCurrentPosition', h, active, target(1), target(2), target(3)) == 0, ...
         'seed %d: the move after the calls was refused', seed);
  [agree, seen] = unit_agrees(h, com, target);
  assert(agree, 'seed %d: after the move to %s %s', seed, mat2str(target), seen);
  stats.seconds = toc(started);

end

% The frames the module wrote to the log since the last read, as uint8 rows; moving frames are
% also added to log_moves for the comparison with what the controller received.
function [frames, pending, log_moves] = read_log(log, pending, log_moves, moving)
  fseek(log, 0, 'cof');  % past an end of file met before
  text = [pending, fread(log, Inf, 'char=>char')'];
  cut = find(text == "\n", 1, 'last');
  frames = {};
  if isempty(cut)
    pending = text;
    return;
  end
  pending = text(cut + 1:end);
  hex = regexp(text(1:cut), '^#\d+: \S+ > ([0-9A-F ]+)$', 'tokens', 'lineanchors');
  frames = cellfun(@(t) uint8(hex2dec(strsplit(strtrim(t{1}), ' ')))', hex, ...
                   'UniformOutput', false);
  for j = 1:numel(frames)
    if ismember(frames{j}(1), moving)
      log_moves{end + 1} = frames{j};
    end
  end
end

% Whether, within 3 s, the unit's active device is the controller's and the position it caches
% for it is where the controller has it (and, when given, the target); `seen` tells otherwise.
function [agree, seen] = unit_agrees(h, com, target)
  deadline = time() + 3;
  do
    pause(0.05);
    state = sim_control(com, 'state');
    active = sscanf(state{strncmp(state, 'active ', 7)}, 'active %d');
    line = state{strncmp(state, sprintf('device %d ', active), 9)};
    there = sscanf(line, '%*s %*d %*s %d %d %d')' * 0.0625;
    unit_device = QuavertonMex('GetCurrentDevice', h);
    cached = QuavertonMex('GetCurrentPosition', h, active);
    agree = unit_device == active && isequal(cached, there) && ...
            (isempty(target) || isequal(there, target)) && !isempty(strfind(line, 'idle'));
  until agree || time() > deadline
  seen = sprintf('the controller has device %d at %s (%s), the unit device %d at %s', active, ...
                 mat2str(there), line, unit_device, mat2str(cached));
end

function v = pick(pool)
  v = pool{randi(numel(pool))};
end

function check_real(v, described)
  assert(isa(v, 'double') && isreal(v) && !issparse(v), '%s: answer of class %s', described, ...
         class(v));
end

function check_answer(name, args, a, h, com, described)
  check_real(a, described);
  known = {'GetAvailablePorts', 'InitializeUnit', 'CloseUnit', 'GetDeviceMask', 'GetVersion', ...
           'GetDeviceStatus', 'GetCurrentDevice', 'GetCurrentPosition', 'GetRealPosition', ...
           'GetDeviceAngle', 'SetCurrentPosition', 'SetRealPosition', 'SetCurrentDevice', ...
           'UpdateCurrentPosition', 'CommandHome', 'CommandCenter', 'CommandWorkPos', ...
           'CommandInterrupt', 'SetDeviceType', 'SetStraightLine', 'SetLinkXY', 'SetLinkZ', ...
           'SetDualUnits', 'SetDiagonalMode', 'SetDeviceAngle', 'CalibrateSet', ...
           'CalibrateGoto', 'CalibrateCalc', 'CalibrateClear'};
  if !ischar(name) || !ismember(name, known)
    assert(isequal(a, -999), '%s gave %s', described, mat2str(a));
    return;
  end
  switch name
    case {'GetCurrentPosition', 'GetRealPosition'}
      assert(isequal(size(a), [1 3]) && all(isfinite(a)), '%s gave %s', described, mat2str(a));
    case 'GetDeviceMask'
      assert(isequal(a, [1 1 0 0]) || isequal(a, [0 0 0 0]), '%s gave %s', described, mat2str(a));
    case 'GetDeviceAngle'
      assert(isscalar(a), '%s gave %s', described, mat2str(a));
    otherwise
      assert(isscalar(a) && a == fix(a) && a != -999, '%s gave %s', described, mat2str(a));
  end
  if strcmp(name, 'InitializeUnit') && isequal(args, {com})
    assert(a == h, '%s: the open port gave %g, not its unit %d', described, a, h);
  end
end

function text = describe(v)
  if ischar(v)
    text = ['''', strrep(v, char(0), '\0'), ''''];
  else
    text = class(v);
  end
end

function text = describe_args(args)
  text = '';
  for k = 1:numel(args)
    v = args{k};
    if ischar(v)
      text = [text, ' ', describe(v)];
    elseif (isnumeric(v) || islogical(v)) && ndims(v) == 2 && !issparse(v)
      text = [text, ' ', class(v), '(', mat2str(v), ')'];
    else
      text = [text, ' ', class(v), mat2str(size(v))];
    end
  end
end
