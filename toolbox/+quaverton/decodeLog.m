function entries = decodeLog(file)
%DECODELOG  Read QuavertonMex's serial log: a struct array, one entry a line.
%
%   entries = quaverton.decodeLog()      reads Quaverton_SerialLog.txt in the
%                                        profile folder (USERPROFILE, else HOME)
%   entries = quaverton.decodeLog(file)  reads the given log file
%
%   The module writes every frame it sends to a controller and every reply it
%   gets into the log. The log of the session before lies beside it:
%
%     quaverton.decodeLog(fullfile(getenv('HOME'), ...
%                         'Quaverton_SerialLog_previous.txt'))
%
%   (USERPROFILE instead of HOME on Windows.) A line that cannot be read becomes
%   an entry with meaning 'unreadable line'; only a file that cannot be opened
%   raises an error (quaverton:decodeLog:cannotRead). Empty lines give no entry.
%
%   Fields of each entry (NaN or empty where a field does not apply):
%
%     line       line number in the file
%     text       the line as written (a byte that is not plain ASCII
%                text shows as '?')
%     kind       'header', 'frame', 'reply', 'timeout', 'serial error',
%                'target' or 'unreadable'
%     time       seconds since that unit was opened (frames and replies; every
%                unit counts from its own open)
%     port       port number (3 for COM3); for timeout, serial-error and target
%                lines, the port of the frame they belong to
%     direction  '>' sent, '<' received, '' for the other lines
%     letter     the frame's letter ('C', 'M', ...; char(3) for the interrupt);
%                for a reply, the letter of the frame it answers
%     meaning    readable text: 'position query', 'device list query',
%                'version query', 'select device', 'move', 'straight move',
%                'open straight move', 'finish straight move', 'home',
%                'work position', 'centre', 'interrupt', 'unknown frame';
%                replies: 'position', 'device list', 'version',
%                'device selected', 'acknowledgement', 'reply'; and
%                'no reply', 'incomplete reply', 'serial error',
%                'move target', 'session start', 'unreadable line'
%     bytes      the bytes of a frame or reply (uint8 row)
%     device     device number: of a position reply (the one it reports),
%                of a select frame or its reply, the active device of a
%                version reply, and for moves the device that was selected
%                when the move was sent
%     steps      [X Y Z] microsteps: position replies, move frames (the
%                target) and their target lines
%     um         [X Y Z] micrometres: the same positions. A move's values come
%                from the target line the module writes after it (exact);
%                otherwise steps times umPerStep
%     umPerStep  [X Y Z] micrometres per microstep used for um: 0.0625 until
%                a target line of that device on that port shows another
%     firmware   version reply: firmware as a number (03 30 gives 3.3; the
%                transcript prints 3.30)
%     flags      device list reply: [d1 d2 d3 d4] connection flags
%     speed      straight move: the speed it was given (16 minus its byte)
%     status     frames: 'answered', 'incomplete reply', 'no reply',
%                'serial error', 'no reply expected' (straight move S,
%                unknown letters) or 'not in the log' (the next frame of the
%                port, or the end of the file, came first); replies:
%                'complete', 'incomplete', 'too long' or 'unexpected' (no
%                frame of its port was waiting). An incomplete reply keeps no
%                decoded values, except the 13-byte position reply of old
%                firmware (before 2.0) to the first query of a unit: the
%                module waits for 14 bytes there and so tells the firmware
%     wait       seconds from a frame to its reply (on the frame and on the
%                reply)
%     frame      for a reply, timeout, serial-error or target line: index of
%                the frame entry it belongs to (0: none)
%     reply      for a frame: index of its reply entry (0: none)
%     version    header: the module version ('v1.4.4')
%     opened     header: when the unit was opened, as the module wrote it
%
%   Which line belongs to which frame:
%   - a reply belongs to the latest frame of its port, as long as that frame
%     has no reply yet (the module waits for each reply before it sends the
%     next frame on that port);
%   - a '$ Timeout' or '$ Serial Error' line names no port. It belongs to the
%     most recent receive: the reply line just before it when that reply is
%     shorter than its frame's reply (it came short); otherwise the frame, of
%     any port, that has waited longest for its reply (nothing came at all);
%   - a target line 'X=... Y=... Z=...' belongs to the latest move (M) or
%     straight move (S) frame of the file, when that has no target yet.
%
%   See also quaverton.printLog, QuavertonMex.

  if nargin < 1 || isempty(file)
    file = defaultLog();
  end
  if ~ischar(file)
    error('quaverton:decodeLog:badFile', 'decodeLog: the file name must be text');
  end
  fid = fopen(file, 'r');
  if fid < 0
    error('quaverton:decodeLog:cannotRead', 'decodeLog: cannot read %s', file);
  end
  raw = fread(fid, Inf, '*uint8')';
  fclose(fid);
  % The module writes plain ASCII; any other byte (a damaged file) is kept as '?'.
  raw((raw < 32 & raw ~= 9 & raw ~= 10 & raw ~= 13) | raw > 126) = uint8('?');
  raw = char(raw);
  lines = regexp(raw, '\r?\n', 'split');
  if ~isempty(lines) && isempty(lines{end})
    lines(end) = [];
  end

  template = struct('line', 0, 'text', '', 'kind', '', 'time', NaN, 'port', NaN, ...
                    'direction', '', 'letter', '', 'meaning', '', 'bytes', uint8([]), ...
                    'device', NaN, 'steps', [], 'um', [], 'umPerStep', [], ...
                    'firmware', NaN, 'flags', [], 'speed', NaN, 'status', '', ...
                    'wait', NaN, 'frame', 0, 'reply', 0, 'version', '', 'opened', '');
  entries = repmat(template, numel(lines), 1);
  count = 0;

  % Per port: the latest frame and whether its receive is still to come, the firmware, the
  % active device, the step sizes (4 devices x 3 axes) and the time of its latest line.
  ports = [];
  state = struct('lastFrame', {}, 'waiting', {}, 'firmware', {}, 'active', {}, ...
                 'step', {}, 'lastTime', {});
  lastMove = 0;       % latest M or S frame
  targeted = false;   % whether lastMove has its target line
  lastEntry = 0;      % latest frame or reply

  for n = 1:numel(lines)
    text = lines{n};
    if isempty(strtrim(text))
      continue;
    end
    e = template;
    e.line = n;
    e.text = text;
    [kind, tok] = classify(text);
    switch kind
      case 'bytes'
        e.port = str2double(tok{1});
        e.time = str2double(tok{2});
        e.direction = tok{3};
        e.bytes = uint8(hex2dec(strsplit(strtrim(tok{4}), ' ')))';
        [s, state, ports] = slotOf(e.port, e.time, e.direction == '>', state, ports);
        count = count + 1;
        if e.direction == '>'
          [e, state(s)] = decodeFrame(e, state(s));
          if any(e.letter == 'MS')
            lastMove = count;
            targeted = false;
          end
          state(s).lastFrame = count;
        else
          f = state(s).lastFrame;
          if f > 0 && state(s).waiting
            [e, entries(f), state(s)] = decodeReply(e, entries(f), f, count, state(s));
            state(s).waiting = false;
          else
            e.kind = 'reply';
            e.meaning = 'reply';
            e.status = 'unexpected';
          end
        end
        state(s).lastTime = e.time;
        lastEntry = count;
      case 'header'
        e.kind = 'header';
        e.meaning = 'session start';
        e.version = tok{1};
        e.opened = strtrim(tok{2});
        count = count + 1;
      case {'timeout', 'serial error'}
        e.kind = kind;
        if strcmp(kind, 'timeout')
          e.meaning = 'no reply';
        else
          e.meaning = 'serial error';
        end
        count = count + 1;
        owner = 0;
        if lastEntry > 0 && entries(lastEntry).frame > 0 && ...
           strcmp(entries(entries(lastEntry).frame).status, 'answered') && ...
           numel(entries(lastEntry).bytes) < longestReply(entries(lastEntry), state, ports)
          % The reply just before came short: this line ends that receive.
          r = lastEntry;
          owner = entries(r).frame;
          if strcmp(kind, 'timeout')
            e.meaning = 'incomplete reply';
            entries(r).status = 'incomplete';
            entries(owner).status = 'incomplete reply';
            b = entries(r).bytes;
            s = find(ports == entries(r).port, 1);
            if strcmp(entries(r).letter, 'C') && numel(b) == 13 && b(end) == 13 && ...
               isnan(state(s).firmware)
              % Awaiting the current generation's 14 bytes, the module tells the old one by
              % its 13: the position stands, and so does the port's generation.
              state(s).firmware = 1;
            else
              entries(r) = clearValues(entries(r));
            end
          else
            entries(owner).status = 'serial error';
          end
        else
          % Nothing came: the frame that has waited longest.
          best = 0;
          for k = 1:numel(state)
            if state(k).waiting && (best == 0 || state(k).lastFrame < state(best).lastFrame)
              best = k;
            end
          end
          if best > 0
            owner = state(best).lastFrame;
            state(best).waiting = false;
            entries(owner).status = e.meaning;
          end
        end
        if owner > 0
          e.frame = owner;
          e.port = entries(owner).port;
          e.letter = entries(owner).letter;
        end
      case 'target'
        e.kind = 'target';
        e.meaning = 'move target';
        e.um = [str2double(tok{1}), str2double(tok{2}), str2double(tok{3})];
        count = count + 1;
        if lastMove > 0 && ~targeted
          f = lastMove;
          targeted = true;
          e.frame = f;
          e.port = entries(f).port;
          e.letter = entries(f).letter;
          e.device = entries(f).device;
          e.steps = entries(f).steps;
          entries(f).um = e.um;
          s = find(ports == e.port, 1);
          d = entries(f).device;
          if ~isnan(d) && d >= 1 && d <= 4
            state(s).step(d, :) = learnStep(state(s).step(d, :), entries(f).steps, e.um);
            entries(f).umPerStep = state(s).step(d, :);
          end
          e.umPerStep = entries(f).umPerStep;
        end
      otherwise
        e.kind = 'unreadable';
        e.meaning = 'unreadable line';
        count = count + 1;
    end
    entries(count) = e;
  end
  entries = entries(1:count);
  for k = 1:count
    if strcmp(entries(k).kind, 'frame') && isempty(entries(k).status)
      entries(k).status = 'not in the log';
    end
  end
end

function file = defaultLog()
  folder = getenv('USERPROFILE');
  if isempty(folder)
    folder = getenv('HOME');
  end
  file = fullfile(folder, 'Quaverton_SerialLog.txt');
end

function [kind, tok] = classify(text)
  text = regexprep(text, '\s+$', '');
  tok = regexp(text, '^#(\d+): (-?\d+(?:\.\d*)?) ([<>])((?: [0-9A-Fa-f]{2})+)$', 'tokens', 'once');
  if ~isempty(tok)
    kind = 'bytes';
    return;
  end
  tok = regexp(text, '^Version: ([^,]*), Time: (.*)$', 'tokens', 'once');
  if ~isempty(tok)
    kind = 'header';
    return;
  end
  number = '(-?\d+(?:\.\d*)?)';
  tok = regexp(text, ['^X=' number ' Y=' number ' Z=' number '$'], 'tokens', 'once');
  if ~isempty(tok)
    kind = 'target';
    return;
  end
  switch text
    case '$ Timeout'
      kind = 'timeout';
    case '$ Serial Error'
      kind = 'serial error';
    otherwise
      kind = 'unreadable';
  end
end

% The state slot of a port, made on its first line. A frame earlier than the port's latest
% line means the port was opened anew: what was known of it is forgotten.
function [s, state, ports] = slotOf(port, time, isFrame, state, ports)
  s = find(ports == port, 1);
  fresh = struct('lastFrame', 0, 'waiting', false, 'firmware', NaN, 'active', NaN, ...
                 'step', 0.0625 * ones(4, 3), 'lastTime', -Inf);
  if isempty(s)
    ports(end + 1) = port;
    s = numel(ports);
    state(s) = fresh;
  elseif isFrame && time < state(s).lastTime
    state(s) = fresh;
  end
end

function value = word(b)
  b = double(b);
  value = b(1) + 256 * b(2) + 65536 * b(3) + 16777216 * b(4);
end

function [e, st] = decodeFrame(e, st)
  e.kind = 'frame';
  b = double(e.bytes);
  e.letter = char(b(1));
  expectsReply = true;
  switch b(1)
    case double('C')
      e.meaning = 'position query';
    case double('U')
      e.meaning = 'device list query';
    case double('K')
      e.meaning = 'version query';
    case double('I')
      e.meaning = 'select device';
      if numel(b) >= 2
        e.device = double(b(2));
      end
    case double('M')
      e.meaning = 'move';
      if numel(b) >= 13
        e.steps = [word(b(2:5)), word(b(6:9)), word(b(10:13))];
      end
    case double('S')
      e.meaning = 'straight move';
      expectsReply = false;
      if numel(b) >= 14
        e.speed = mod(16 - double(b(2)), 256);
        e.steps = [word(b(3:6)), word(b(7:10)), word(b(11:14))];
      end
    case double('O')
      e.meaning = 'open straight move';
    case double('F')
      e.meaning = 'finish straight move';
    case double('H')
      e.meaning = 'home';
    case double('Y')
      e.meaning = 'work position';
    case double('N')
      e.meaning = 'centre';
    case 3
      e.meaning = 'interrupt';
    otherwise
      e.meaning = 'unknown frame';
      expectsReply = false;
  end
  if any(e.letter == 'MS')
    e.device = st.active;
    if ~isempty(e.steps)
      e.umPerStep = stepOf(st, e.device);
      e.um = e.steps .* e.umPerStep;
    end
  end
  if ~expectsReply
    e.status = 'no reply expected';
  end
  st.waiting = expectsReply;
end

function step = stepOf(st, device)
  if ~isnan(device) && device >= 1 && device <= 4
    step = st.step(device, :);
  else
    step = [0.0625 0.0625 0.0625];
  end
end

% Longest reply the frame's letter can have on that port: the receive that got fewer bytes
% may have ended in a time-out.
function n = longestReply(reply, state, ports)
  st = state(find(ports == reply.port, 1));
  old = ~isnan(st.firmware) && st.firmware < 2;
  switch reply.letter
    case 'C'
      n = 14 - old;
    case 'U'
      n = 6;
    case 'K'
      n = 4;
    case 'I'
      n = 2 - old;
    otherwise
      n = 1;
  end
end

function [e, f, st] = decodeReply(e, f, fIndex, eIndex, st)
  e.kind = 'reply';
  e.frame = fIndex;
  e.letter = f.letter;
  e.wait = e.time - f.time;
  f.reply = eIndex;
  f.wait = e.wait;
  f.status = 'answered';
  b = double(e.bytes);
  n = numel(b);
  old = ~isnan(st.firmware) && st.firmware < 2;
  e.status = 'complete';
  switch f.letter
    case 'C'
      e.meaning = 'position';
      newer = ~isnan(st.firmware) && st.firmware >= 2;
      if n >= 14 && ~old
        e.device = b(1);
        e.steps = [word(b(2:5)), word(b(6:9)), word(b(10:13))];
        st.active = b(1);
      elseif n >= 13 && ~newer
        e.device = st.active;
        e.steps = [word(b(1:4)), word(b(5:8)), word(b(9:12))];
      end
      if n > 14 || (n == 14 && old)
        e.status = 'too long';
      elseif n < 13 || (n == 13 && newer)
        e.status = 'incomplete';
      end
      if ~isempty(e.steps)
        e.umPerStep = stepOf(st, e.device);
        e.um = e.steps .* e.umPerStep;
      end
    case 'U'
      e.meaning = 'device list';
      if n >= 6
        e.flags = b(2:5);
      end
      e.status = lengthStatus(n, 6);
    case 'K'
      e.meaning = 'version';
      if n >= 4
        e.device = b(1);
        st.active = b(1);
        digits = regexp(sprintf('%X.%02X', b(3), b(2)), '^\d+(\.\d+)?', 'match', 'once');
        e.firmware = str2double(digits);
        if isnan(e.firmware)
          e.firmware = 0;
        end
        st.firmware = e.firmware;
      end
      e.status = lengthStatus(n, 4);
    case 'I'
      e.meaning = 'device selected';
      newer = ~isnan(st.firmware) && st.firmware >= 2;
      if n >= 1 && ~(n == 1 && newer)
        e.device = b(1);
        st.active = b(1);
      end
      if n > 2 || (n == 2 && old)
        e.status = 'too long';
      elseif n == 1 && newer
        e.status = 'incomplete';
      end
    otherwise
      e.meaning = 'acknowledgement';
      e.status = lengthStatus(n, 1);
  end
end

function status = lengthStatus(n, expected)
  if n < expected
    status = 'incomplete';
  elseif n > expected
    status = 'too long';
  else
    status = 'complete';
  end
end

% A reply that came short says nothing reliable: its decoded values go.
function e = clearValues(e)
  e.device = NaN;
  e.steps = [];
  e.um = [];
  e.umPerStep = [];
  e.flags = [];
  e.firmware = NaN;
end

% The step size of each axis, from a target line (µm, two decimals) and the counts it was made
% of. The usual sizes are taken exactly when the line fits them; an axis at 0 shows nothing.
function step = learnStep(step, steps, um)
  if isempty(steps) || numel(um) ~= 3
    return;
  end
  for axis = 1:3
    if steps(axis) > 0 && isfinite(um(axis))
      known = [0.0625 0.078125];
      fits = abs(steps(axis) * known - um(axis)) <= 0.005 + 1e-9;
      if any(fits)
        step(axis) = known(find(fits, 1));
      else
        step(axis) = um(axis) / steps(axis);
      end
    end
  end
end
