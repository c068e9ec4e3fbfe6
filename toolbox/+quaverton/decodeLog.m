function log = decodeLog(file, varargin)
%DECODELOG  Read QuavertonMex's serial log: one row per line, as columns.
%
%   log = quaverton.decodeLog()        reads Quaverton_SerialLog.txt in the
%                                      profile folder (USERPROFILE, else HOME)
%   log = quaverton.decodeLog(file)    reads the given log file
%   log = quaverton.decodeLog(file, name, value, ...)   keeps only some rows:
%
%     'port', P       lines of these ports (3 for COM3; a list is fine)
%     'from', T       lines from T on, 'to', T up to T. T is seconds since the
%                     unit was opened (the time column), or a wall-clock time
%                     as text: '14:05', '14:05:30' (on the day of the log's
%                     first session) or '2026-12-31 14:05:30'
%     'queries', 'hide'   leaves out the routine position queries: those
%                     whose answer shows the device where it was before
%   A bad option, also a time that is none ('25:99', '2026-02-30 10:00'),
%   raises quaverton:decodeLog:badArgument before the file is read.
%   log = quaverton.decodeLog(name, value, ...)   the same of the profile
%                     folder's log
%   log = quaverton.decodeLog('session', S, ...)   the log of an earlier
%                     session in the profile folder: -1 the one before
%                     (Quaverton_SerialLog_previous.txt), -2 the one before
%                     that, and so on (0: this one's); with other options too.
%                     A session that the folder keeps no log of raises
%                     quaverton:decodeLog:noSession
%   log = quaverton.decodeLog(log, name, value, ...)   filters rows decoded
%                     before
%
%   A time range keeps each exchange whole: a frame whose time to its reply
%   reaches into the range comes with its reply, time-out, target and late
%   lines, and a line of those in the range brings its frame.
%
%   The module writes every frame it sends to a controller and every reply it
%   gets into the log. The logs of the sessions before lie beside it:
%   Quaverton_SerialLog_previous.txt (the newest) and
%   Quaverton_SerialLog_previous_<date>_<time>.txt, named by when their
%   session began, up to 100 MB of them. A second MATLAB or Octave that finds
%   the log in use writes Quaverton_SerialLog_2.txt (and so on) and says so
%   when it opens a unit. Until a controller first answers in a session, its
%   lines follow the old content of the file (a session that talks to no
%   controller empties no log).
%
%   The result is a struct of columns, one row per line that is not empty
%   (log.meaning{k} with log.time(k) is line log.line(k)). A line that cannot be
%   read (also one far longer than the module writes) becomes a row with kind
%   'unreadable'; only a file that cannot be opened raises an error
%   (quaverton:decodeLog:cannotRead). Decoding takes about a second for an hour
%   of eight units.
%
%   Columns (NaN, 0, ' ' or '' where one does not apply):
%
%     line       line number in the file
%     text       the line as written (a byte that is not plain ASCII
%                text shows as '?'), a cell of texts; '' for frame and reply
%                lines, whose bytes say what they hold
%     kind       'header', 'frame', 'reply', 'timeout', 'serial error',
%                'target', 'line back', 'close', 'limits' or 'unreadable'
%                (cell of texts). A device's safe box writes
%                '$ Outside limits on COM3: device 2 Z 1750.00 below 1800.00 ...'
%                (kind 'limits', its port and time those of the line before)
%                for the first reading outside the box and for a hand move
%                that was not passed on. A unit's close writes its last line,
%                '$ COM3 closed at 25.113 s' (kind 'close', its time and port
%                those of the line, its unit the port's latest before it).
%                While a line stays down only its first failed frame is
%                logged; the first frame that goes out again follows a line
%                '$ Line back on COM3 after 12.345 s down' (kind 'line back',
%                its frame that frame, wait the seconds it was down)
%     time       seconds since that unit was opened (every unit counts from
%                its own open; for a header 0)
%     clock      wall-clock time as a date number (datestr(log.clock(k))):
%                the header's time plus the time column. Headers give whole
%                seconds, so clock may be up to a second early. NaN when the
%                unit's header is not in the file
%     port       port number (3 for COM3); for timeout, serial-error and
%                target lines the port of their frame; for a header the
%                port that unit opened
%     unit       which opening of a unit in the file its lines belong to
%                (1, 2, ... in the order the units began; a port opened
%                again is a new one); 0 for none
%     direction  '>' sent, '<' received, ' ' for the other lines (char column)
%     letter     the frame's letter ('C', 'M', ...; char(3) for the
%                interrupt); for a reply, the letter of the frame it answers
%     meaning    readable text: 'position query', 'device list query',
%                'version query', 'select device', 'move', 'straight move',
%                'open straight move', 'finish straight move', 'home',
%                'work position', 'centre', 'interrupt', 'unknown frame';
%                replies: 'position', 'device list', 'version',
%                'device selected', 'acknowledgement', 'reply', 'late
%                reply'; and 'no reply', 'acknowledged after the wait',
%                'incomplete reply', 'serial error', 'move target',
%                'session start', 'open failed', 'unit closed', 'unreadable
%                line'
%     bytes      the bytes of a frame or reply (cell of uint8 rows)
%     device     device number: of a position reply (the one it reports),
%                of a select frame or its reply, the active device of a
%                version reply, and for moves the device that was selected
%                when the move was sent
%     steps      [X Y Z] microsteps (3 columns): position replies, move frames
%                (the target) and their target lines
%     um         [X Y Z] micrometres: the same positions. A move's values come
%                from the target line the module writes after it (exact);
%                otherwise steps times umPerStep
%     umPerStep  [X Y Z] micrometres per microstep used for um: 0.0625 until
%                a target line of that device on that port shows another
%     firmware   version reply: firmware as a number (03 30 gives 3.3)
%     flags      device list reply: [d1 d2 d3 d4] connection flags
%     speed      straight move: the speed it was given (16 minus its byte)
%     status     frames: 'answered', 'incomplete reply', 'no reply',
%                'acknowledged after the wait' (a move, home, work position
%                or centre that outlasted the module's wait, whose
%                acknowledgement the log shows later: the controller
%                acknowledges those when they end), 'serial error', 'no
%                reply expected' (straight move S, unknown letters) or 'not
%                in the log' (the log ends, or the port's next frame
%                follows, first). A move whose acknowledgement never came
%                is 'no reply', as are those of logs written before the
%                module logged late bytes; replies: 'complete',
%                'incomplete', 'too long', 'not a position' (a position
%                reply of its whole length that names no device or lacks
%                its end byte: shifted by a stray byte; the module asks
%                again), 'late' (a late reply line) or 'unexpected' (no
%                frame of its port was waiting); headers: 'opened', 'no
%                controller' (its frames got no reply), 'port not opened'
%                (the unit wrote nothing more). An incomplete reply keeps no
%                decoded values, except the 13-byte position reply of old
%                firmware (before 2.0) to the first query of a unit: the
%                module waits for 14 bytes there and so tells the firmware
%     routine    true for a position query (and its reply) whose answer shows
%                the device where the port's previous answer had it
%     wait       seconds from a frame to its reply (on the frame and on the
%                reply)
%     frame      for a reply, timeout, serial-error or target line: the row
%                of the frame it belongs to (0: none, or filtered out)
%     reply      for a frame: the row of its reply (0: none); a late reply
%                line when nothing came in time
%     late       for a move, home, work position or centre acknowledged
%                after the wait: the row that carried the acknowledgement
%                (its late reply line, or the reply to the next position
%                query, which the byte came ahead of); 0 otherwise
%     version    header: the module version ('v1.4.4')
%     opened     header: when the unit was opened, as the module wrote it
%
%   Which line belongs to which frame:
%   - a reply belongs to the latest line of its port when that is a frame
%     still waiting for one (the module waits for each reply before it sends
%     the next frame on that port);
%   - a late reply line ('#3: 4.100 < 0D (late, for the frame at 2.000)')
%     holds bytes the module read off the line before its next frame,
%     after the receive they came for had ended (a move's acknowledgement
%     that came after the wait, bytes after a reply). It belongs to the frame
%     its note names: the port's latest frame before it, at that time. An
%     acknowledgement (0D) after a frame that had its reply belongs to the
%     port's latest move, home, work position or centre before it whose wait
%     ran out with nothing, when no late line came for it before (a long move
%     ends after position queries answered meanwhile);
%   - a '$ Timeout' or '$ Serial Error' line names no port. The module writes
%     the lines of each exchange together, so it belongs to the line just
%     before it: that frame (nothing came), or that reply (it came short).
%     When that line is neither (a log of another writer), it belongs to the
%     frame, of any port, that has waited longest for its reply;
%   - a target line 'X=... Y=... Z=...' belongs to the latest move (M) or
%     straight move (S) frame of the file, when that has no target yet;
%   - a header belongs to the first unit that starts after it.
%
%   From the shell: scripts/quaverton-log (the same filters as options).
%
%   See also quaverton.printLog, QuavertonMex.

  if nargin < 1
    file = '';
  end
  [file, varargin] = quaverton.internal.logArguments('decodeLog', file, varargin, nargin);
  opts = options(varargin);
  if ~isempty(opts.session)
    if ~(ischar(file) && isempty(file))
      error('quaverton:decodeLog:badArgument', 'decodeLog: give a log or a session, not both');
    end
    file = quaverton.internal.sessionLog('decodeLog', opts.session);
  elseif ischar(file) && isempty(file)
    file = defaultLog();
  end
  if isstruct(file) && isfield(file, 'routine')
    log = filterRows(file, opts);   % rows decoded before, filtered now
    return;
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
  log = decodeBytes(raw);
  log = filterRows(log, opts);
end

% --- the rows -------------------------------------------------------------------------------------

function log = decodeBytes(raw)
  % The module writes plain ASCII; any other byte (a damaged file) is kept as '?'.
  raw((raw < 32 & raw ~= 9 & raw ~= 10 & raw ~= 13) | raw > 126) = uint8('?');
  nl = find(raw == 10);
  s = [1, nl + 1];
  e = [nl - 1, numel(raw)];
  % Trailing blanks, tabs and carriage returns go; a few at a time for every line, then one line
  % at a time for the odd line with more.
  for pass = 1:4
    t = e >= s;
    t(t) = raw(e(t)) == 32 | raw(e(t)) == 9 | raw(e(t)) == 13;
    if ~any(t)
      break;
    end
    e(t) = e(t) - 1;
  end
  t = e >= s;
  t(t) = raw(e(t)) == 32 | raw(e(t)) == 9 | raw(e(t)) == 13;
  for k = find(t)
    last = find(raw(s(k):e(k)) ~= 32 & raw(s(k):e(k)) ~= 9 & raw(s(k):e(k)) ~= 13, 1, 'last');
    if isempty(last)
      e(k) = s(k) - 1;
    else
      e(k) = s(k) + last - 1;
    end
  end
  % A late reply line ends in a note that names the frame it came after: '... < 0D (late, for
  % the frame at 2.000)'. The bytes before the note are read as any reply's.
  lateAt = NaN(numel(s), 1);
  cand = find(e >= s + 10);
  cand = cand(raw(s(cand)) == uint8('#') & raw(e(cand)) == uint8(')'));
  for k = cand
    at = find(raw(s(k):e(k)) == uint8('('), 1, 'last');
    [whole, frameAt] = regexp(char(raw(s(k) + at - 1:e(k))), ...
                              '^\(late, (?:for the frame at -?\d+\.\d+|before any frame)(?:; \d+ bytes in all)?\)$', ...
                              'match', 'once');
    if isempty(whole) || at < 2 || raw(s(k) + at - 2) ~= 32
      continue;
    end
    lateAt(k) = -1;
    frameAt = regexp(whole, 'at (-?\d+\.\d+)', 'tokens', 'once');
    if ~isempty(frameAt)
      lateAt(k) = str2double(frameAt{1});
    end
    e(k) = s(k) + at - 3;
  end
  % Leading blanks only matter for telling an empty line: a line of blanks gives no row.
  keep = e >= s;
  lateAt = lateAt(keep);
  lineNo = find(keep)';
  s = s(keep)';
  e = e(keep)';
  n = numel(s);
  len = e - s + 1;
  raw(end + 1:end + 20) = 0;  % room to look past the end of the last line

  K = kindNames();
  kind = repmat(uint8(K.unreadable), n, 1);
  time = NaN(n, 1);
  port = NaN(n, 1);
  direction = repmat(' ', n, 1);
  nb = zeros(n, 1);
  B = NaN(n, 14);           % the first 14 bytes of frames and replies
  bytes = cell(n, 1);
  bytes(:) = {zeros(1, 0, 'uint8')};

  first = raw(s)';
  longest = 64 + 3 * 257;   % the longest line the module writes
  sane = len <= longest + 64;

  % Frame and reply lines, in pieces that bound the memory the hex digits take.
  cand = find(first == '#' & sane & len >= 10);
  piece = 20000;
  for k0 = 1:piece:numel(cand)
    rows = cand(k0:min(end, k0 + piece - 1));
    [ok, p, t1, d, nbr, Br, br] = byteLines(raw, s(rows), e(rows));
    rows = rows(ok);
    kind(rows) = K.bytes;
    port(rows) = p;
    time(rows) = t1;
    direction(rows) = d;
    nb(rows) = nbr;
    B(rows, :) = Br;
    bytes(rows) = br;
  end

  % Short fixed lines.
  kind(len == 9 & first == '$' & matchText(raw, s, len, '$ Timeout')) = K.timeout;
  kind(len == 14 & first == '$' & matchText(raw, s, len, '$ Serial Error')) = K.serialError;
  % '$ Line back on COM3 after 12.345 s down': the first frame that went out again after the line
  % was down (the failed frames between are not in the log).
  downFor = NaN(n, 1);
  for k = find(first == '$' & len <= 60 & len >= 30)'
    tok = regexp(char(raw(s(k):e(k))), '^\$ Line back on COM(\d+) after (\d+(?:\.\d*)?) s down$', ...
                 'tokens', 'once');
    if ~isempty(tok)
      kind(k) = K.lineBack;
      port(k) = str2double(tok{1});
      downFor(k) = str2double(tok{2});
    end
  end

  % '$ COM3 closed at 25.113 s': the unit on that port was closed then.
  for k = find(first == '$' & len <= 60 & len >= 20)'
    tok = regexp(char(raw(s(k):e(k))), '^\$ COM(\d+) closed at (-?\d+\.\d+) s$', 'tokens', 'once');
    if ~isempty(tok)
      kind(k) = K.close;
      port(k) = str2double(tok{1});
      time(k) = str2double(tok{2});
    end
  end
  % '$ Outside limits on COM3: ...': a reading outside a device's safe box, or a hand move the
  % boxes kept from being passed on.
  for k = find(first == '$' & len >= 30)'
    if kind(k) ~= K.unreadable
      continue;
    end
    tok = regexp(char(raw(s(k):e(k))), '^\$ Outside limits on COM(\d+): ', 'tokens', 'once');
    if ~isempty(tok)
      kind(k) = K.limits;
      port(k) = str2double(tok{1});
    end
  end

  % Target lines and headers are few: one at a time, each far shorter than any line that could
  % trouble the matcher.
  um = NaN(n, 3);
  for k = find(first == 'X' & len <= 80)'
    v = sscanf(char(raw(s(k):e(k))), 'X=%f Y=%f Z=%f');
    if numel(v) == 3 && ~isempty(regexp(char(raw(s(k):e(k))), ...
        '^X=-?\d+(\.\d*)? Y=-?\d+(\.\d*)? Z=-?\d+(\.\d*)?$', 'once'))
      kind(k) = K.target;
      um(k, :) = v';
    end
  end
  version = repmat({''}, n, 1);
  opened = repmat({''}, n, 1);
  headerClock = NaN(n, 1);
  for k = find(first == 'V' & len <= 200)'
    tok = regexp(char(raw(s(k):e(k))), '^Version: ([^,]*), Time: (.*)$', 'tokens', 'once');
    if ~isempty(tok)
      kind(k) = K.header;
      version{k} = tok{1};
      opened{k} = strtrim(tok{2});
      headerClock(k) = ctimeDate(opened{k});
    end
  end

  % The text of every line but frames and replies (their bytes say it all, at far less memory).
  text = repmat({''}, n, 1);
  for k = find(kind ~= K.bytes)'
    text{k} = char(raw(s(k):e(k)));
  end
  log = interpret(lineNo, text, kind, time, port, direction, nb, B, bytes, um, version, ...
                  opened, headerClock, lateAt, downFor);
end

function yes = matchText(raw, s, len, pattern)
  yes = false(numel(s), 1);
  rows = find(len == numel(pattern));
  if isempty(rows)
    return;
  end
  m = raw(s(rows) + (0:numel(pattern) - 1));
  if numel(rows) == 1
    m = m(:)';
  end
  yes(rows) = all(m == uint8(pattern), 2);
end

% "#<port>: <seconds> <arrow>" and then " XX" per byte, taken apart for many lines at once.
function [ok, port, time, dir, nb, B, bytes] = byteLines(raw, s, e)
  m = numel(s);
  w = 6;                                     % at most 5 digits of port, then ':'
  P = double(raw(s + (1:w)));
  if m == 1
    P = P(:)';
  end
  isd = P >= 48 & P <= 57;
  nd = sum(cumprod(isd, 2), 2);
  ok = nd >= 1 & nd <= 5;
  at = s + nd + 1;                           % the ':'
  ok = ok & raw(at)' == ':' & raw(at + 1)' == ' ';
  port = zeros(m, 1);
  for k = 1:5
    use = nd >= k;
    port(use) = port(use) * 10 + P(use, k) - 48;
  end

  t0 = at + 2;                               % the time's first character
  W = 16;
  T = double(raw(t0 + (0:W - 1)));
  if m == 1
    T = T(:)';
  end
  dig = T >= 48 & T <= 57;
  dot = T == 46;
  minus = T == 45;
  nt = sum(cumprod(dig | dot | minus, 2), 2);
  inField = (1:W) <= nt;
  dot = dot & inField;
  minus = minus & inField;
  dots = sum(dot, 2);
  [~, dotAt] = max([dot, true(m, 1)], [], 2);    % the '.', or just past the field
  dotAt(dots == 0) = nt(dots == 0) + 1;
  lead = minus(:, 1);
  ok = ok & nt >= 1 & nt < W & dots <= 1 & sum(minus(:, 2:end), 2) == 0 & dotAt > 1 + lead;
  col = repmat(1:W, m, 1);
  place = dotAt - col - 1;                   % the power of ten of each digit
  place(col > dotAt) = place(col > dotAt) + 1;
  value = (T - 48) .* 10 .^ place;
  value(~(dig & inField)) = 0;
  time = sum(value, 2);
  time(lead) = -time(lead);

  da = t0 + nt;                              % the blank before the arrow
  dir = char(raw(da + 1))';
  ok = ok & raw(da)' == ' ' & (dir == '<' | dir == '>');
  h0 = da + 2;                               % the hex part: " XX" per byte, to the line's end
  L = e - h0 + 1;
  ok = ok & L >= 3 & mod(L, 3) == 0;
  nb = L / 3;
  nb(~ok) = 0;
  nbAll = nb;

  % Every hex group of the piece in one array: blank, high digit, low digit.
  total = sum(3 * nb);
  lut = -ones(1, 256);
  lut(double('0123456789')+1) = 0:9;
  lut(double('ABCDEF')+1) = 10:15;
  lut(double('abcdef')+1) = 10:15;
  if total > 0
    rows = find(nb > 0);
    steps = ones(1, total);
    ends = cumsum(3 * nb(rows));
    steps(1) = h0(rows(1));
    if numel(rows) > 1
      steps(ends(1:end - 1) + 1) = h0(rows(2:end)) - (h0(rows(1:end - 1)) + 3 * nb(rows(1:end - 1)) - 1);
    end
    c = raw(cumsum(steps));
    g = reshape(c, 3, []);
    hi = lut(double(g(2, :)) + 1);
    lo = lut(double(g(3, :)) + 1);
    badGroup = g(1, :) ~= 32 | hi < 0 | lo < 0;
    owner = repelem(rows(:)', nb(rows)');
    bad = accumarray(owner(:), double(badGroup(:)), [m 1]) > 0;
    ok = ok & ~bad;
    values = uint8(max(hi, 0) * 16 + max(lo, 0));
    first = [0; cumsum(nb(rows))];
    offset = zeros(m, 1);
    offset(rows) = first(1:end - 1);
  else
    values = zeros(1, 0, 'uint8');
    offset = zeros(m, 1);
  end
  B = NaN(m, 14);
  for k = 1:14
    use = nbAll >= k;
    B(use, k) = double(values(offset(use) + k));
  end
  keepNb = nbAll(ok);
  parts = mat2cell(values, 1, nbAll(:)');
  bytes = parts(ok);
  bytes = bytes(:);
  port = port(ok);
  time = time(ok);
  dir = dir(ok);
  nb = keepNb;
  B = B(ok, :);
end

% --- what the lines mean --------------------------------------------------------------------------

function log = interpret(lineNo, text, kind, time, port, direction, nb, B, bytes, umTarget, ...
                         version, opened, headerClock, lateAt, downFor)
  K = kindNames();
  M = meaningNames();
  S = statusNames();
  n = numel(kind);
  isBytes = kind == K.bytes;
  isFrame = isBytes & direction == '>';
  isReply = isBytes & direction == '<';
  isLate = isReply & ~isnan(lateAt);

  letter = repmat(' ', n, 1);
  letter(isFrame) = char(B(isFrame, 1));
  meaning = zeros(n, 1);
  status = zeros(n, 1);
  device = NaN(n, 1);
  steps = NaN(n, 3);
  um = NaN(n, 3);
  umPerStep = NaN(n, 3);
  firmware = NaN(n, 1);
  flags = NaN(n, 4);
  speed = NaN(n, 1);
  wait = NaN(n, 1);
  frame = zeros(n, 1);
  reply = zeros(n, 1);
  late = zeros(n, 1);
  clock = NaN(n, 1);
  routine = false(n, 1);

  % Units: a port's lines from its first frame on, anew where a frame is earlier than the port's
  % line before it (a unit opened again on the port counts from 0) or follows the port's close. A
  % close belongs to the port's unit before it.
  E = find(isBytes);
  C = find(kind == K.close);
  EC = [E; C];
  [~, o] = sortrows([port(EC), EC]);
  ECs = EC(o);
  isClose = kind(ECs) == K.close;
  ps = port(ECs);
  samePort = [false; ps(2:end) == ps(1:end - 1)];
  ts = time(ECs);
  % Any line after the port's close begins a new unit (a reply too: in a damaged log one may come
  % before the unit's first frame).
  reset = samePort & ~isClose & ((isFrame(ECs) & [false; ts(2:end) < ts(1:end - 1)]) | ...
                                 [false; isClose(1:end - 1)]);
  unitOf = zeros(n, 1);
  unitOf(ECs) = cumsum((~samePort | reset) & ~isClose);
  unitOf(ECs(isClose & ~samePort)) = 0;     % a close with no line of its unit before it
  Es = ECs(~isClose);
  nUnits = max([0; unitOf]);

  % A reply answers the frame just before it among its unit's lines, when that one waits for one.
  expects = false(n, 1);
  expects(isFrame) = ismember(B(isFrame, 1), double('CUKIMOFHYN') ) | B(isFrame, 1) == 3;
  prevSame = zeros(n, 1);
  sameUnit = [false; unitOf(Es(2:end)) == unitOf(Es(1:end - 1))];
  idx = find(sameUnit);
  prevSame(Es(idx)) = Es(idx - 1);
  r = find(isReply & ~isLate & prevSame > 0);
  r = r(isFrame(prevSame(r)) & expects(prevSame(r)));
  frame(r) = prevSame(r);
  reply(frame(r)) = r;

  % Time-outs and serial errors: the line just before, when that is a frame waiting for a reply
  % (nothing came) or a reply that came short; anything else is settled below.
  fwK = NaN(n, 1);   % firmware from version replies, as known after each line of its unit
  kRep = r(B(frame(r), 1) == double('K') & nb(r) >= 4);
  for k = kRep'
    digits = regexp(sprintf('%X.%02X', B(k, 3), B(k, 2)), '^\d+(\.\d+)?', 'match', 'once');
    firmware(k) = str2double(digits);
    if isnan(firmware(k))
      firmware(k) = 0;
    end
  end
  fwK(kRep) = firmware(kRep);
  fwBefore = fillByUnit(fwK, unitOf, Es, true);

  isEnd = kind == K.timeout | kind == K.serialError;
  T = find(isEnd);
  q = T - 1;
  q(q < 1) = 1;
  owner = zeros(n, 1);          % the frame a time-out or serial error belongs to
  shortOf = zeros(n, 1);        % the reply it ends
  direct = T(q > 0 & q < T & isFrame(q) & expects(q));
  owner(direct) = direct - 1;
  cut = reply(owner(direct)) > 0;          % a reply later in the file answered something else
  frame(reply(owner(direct(cut)))) = 0;
  reply(owner(direct(cut))) = 0;
  rr = T(q < T & isReply(q) & frame(q) > 0);
  rr = rr(nb(rr - 1) < longestReply(letterOf(B, frame(rr - 1)), fwBefore(rr - 1)));
  % Old firmware's first query: 14 bytes awaited, 13 came; it is the position all the same.
  c13 = rr(letterOf(B, frame(rr - 1)) == 'C' & nb(rr - 1) == 13 & B(rr - 1, 13) == 13 & ...
           isnan(fwBefore(rr - 1)) & kind(rr) == K.timeout);
  if ~isempty(c13)
    [~, firstOfUnit] = unique(unitOf(c13 - 1), 'first');
    c13 = c13(firstOfUnit);
  end
  fwK(c13 - 1) = 1;
  fwBefore = fillByUnit(fwK, unitOf, Es, true);
  rr = T(q < T & isReply(q) & frame(q) > 0);
  rr = rr(nb(rr - 1) < longestReply(letterOf(B, frame(rr - 1)), fwBefore(rr - 1)) | ...
          ismember(rr, c13));
  owner(rr) = frame(rr - 1);
  shortOf(rr) = rr - 1;

  % The rest: the frame that has waited longest for its reply at that moment.
  loose = T(owner(T) == 0);
  if ~isempty(loose)
    answeredAt = inf(n, 1);
    answeredAt(frame(r(frame(r) > 0))) = r(frame(r) > 0);
    ended = false(n, 1);
    ended(owner(owner > 0)) = true;
    framesOf = cell(nUnits, 1);
    F = find(isFrame);
    for u = 1:nUnits
      framesOf{u} = F(unitOf(F) == u);
    end
    for t = loose'
      best = 0;
      for u = 1:nUnits
        f = framesOf{u};
        f = f(f < t);
        if isempty(f)
          continue;
        end
        f = f(end);
        if expects(f) && ~ended(f) && answeredAt(f) > t && (best == 0 || f < best)
          best = f;
        end
      end
      if best > 0
        owner(t) = best;
        ended(best) = true;
        if reply(best) > 0
          frame(reply(best)) = 0;
          reply(best) = 0;
        end
      end
    end
  end

  % Firmware before 2.0, and after.
  fwAt = fillByUnit(fwK, unitOf, Es, true);
  old = ~isnan(fwAt) & fwAt < 2;
  newer = ~isnan(fwAt) & fwAt >= 2;

  % A move (home, work position, centre) is acknowledged when it ends. One that outlasted the
  % wait was acknowledged after it when the log shows that byte: on a late reply line (below), or
  % ahead of the reply to the unit's next frame, a position query of a current controller (its
  % reply begins with a device number, which the acknowledgement is not).
  Fs = Es(isFrame(Es));
  nextFrame = zeros(n, 1);
  if numel(Fs) > 1
    sameU = unitOf(Fs(2:end)) == unitOf(Fs(1:end - 1));
    nextFrame(Fs([sameU; false])) = Fs([false; sameU]);
  end

  % Late replies: bytes the module read off the line before a frame, after the receive they came
  % for had ended. The note names the unit's frame they came after, by its time stamp.
  fi = NaN(n, 1);
  fi(isFrame) = find(isFrame);
  frameBefore = fillByUnit(fi, unitOf, Es, true);
  lr = find(isLate);
  fl = frameBefore(lr);
  use = ~isnan(fl) & lateAt(lr) >= 0;
  use(use) = abs(time(fl(use)) - lateAt(lr(use))) < 0.0005;
  lr = lr(use);
  fl = fl(use);
  % The note names the latest frame, which is not always the one the bytes answer: a move (home,
  % work position, centre) is acknowledged when it ends, and one that outlasted its wait often
  % ends after position queries that had their replies. An acknowledgement after a frame that
  % had its reply belongs to the unit's latest such frame before it when that one is still
  % waiting (its wait ran out with nothing, no late line came for it before and no
  % acknowledgement ahead of the next reply).
  atEnd = isFrame & ismember(B(:, 1), double('MHYN'));
  mi = NaN(n, 1);
  mi(atEnd) = find(atEnd);
  mb = fillByUnit(mi, unitOf, Es, true);
  mb = mb(lr);
  to = T(kind(T) == K.timeout & owner(T) > 0 & shortOf(T) == 0);
  waiting = false(n, 1);
  waiting(owner(to)) = true;
  waiting = waiting & reply == 0;
  waiting(fl) = false;                     % a late line names it
  w = find(waiting);
  waiting(w(ackedAhead(w, nextFrame, reply, B, nb, old, isLate))) = false;
  ack = reply(fl) > 0 & B(lr, 1) == 13 & ~isnan(mb);
  ack(ack) = waiting(mb(ack));
  ack = find(ack);
  [moves, first] = unique(mb(ack), 'first');
  fl(ack(first)) = moves;
  frame(lr) = fl;
  free = reply(fl) == 0;
  reply(fl(free)) = lr(free);

  % Active device, firmware and step sizes follow each unit's lines.
  replied = isReply & ~isLate & frame > 0;
  L = repmat(' ', n, 1);
  L(replied) = char(B(frame(replied), 1));
  isC = replied & L == 'C';
  isK = replied & L == 'K';
  isI = replied & L == 'I';
  isU = replied & L == 'U';
  cNew = isC & nb >= 14 & ~old;
  cOld = isC & ~cNew & nb >= 13 & ~newer;
  % A reply of the whole length that names no device or lacks its end byte is shifted (a stray
  % byte before it, such as a move's late acknowledgement): no position, and the module asked
  % again.
  notPos = (cNew & nb == 14 & (B(:, 14) ~= 13 | ~ismember(B(:, 1), 1:4))) | ...
           (cOld & nb == 13 & B(:, 13) ~= 13);
  cNew = cNew & ~notPos;
  cOld = cOld & ~notPos;
  iSel = isI & nb >= 1 & ~(nb == 1 & newer);
  activeSet = NaN(n, 1);
  activeSet(cNew) = B(cNew, 1);
  activeSet(isK & nb >= 4) = B(isK & nb >= 4, 1);
  activeSet(iSel) = B(iSel, 1);
  activeAt = fillByUnit(activeSet, unitOf, Es, true);

  % Replies.
  letter(replied) = L(replied);
  wait(replied) = time(replied) - time(frame(replied));
  wait(frame(replied)) = wait(replied);
  status(frame(replied)) = S.answered;
  status(replied) = S.complete;
  meaning(isReply) = M.reply;
  status(isReply & ~replied) = S.unexpected;
  meaning(isC) = M.position;
  device(cNew) = B(cNew, 1);
  steps(cNew, :) = words(B(cNew, :), 2);
  device(cOld) = activeAt(cOld);
  steps(cOld, :) = words(B(cOld, :), 1);
  status(isC & (nb > 14 | (nb == 14 & old))) = S.tooLong;
  status(isC & (nb < 13 | (nb == 13 & newer))) = S.incomplete;
  status(notPos) = S.notAPosition;
  meaning(notPos) = M.reply;
  meaning(isU) = M.deviceList;
  flags(isU & nb >= 6, :) = B(isU & nb >= 6, 2:5);
  status(isU) = lengthStatus(nb(isU), 6);
  meaning(isK) = M.version;
  device(isK & nb >= 4) = B(isK & nb >= 4, 1);
  status(isK) = lengthStatus(nb(isK), 4);
  meaning(isI) = M.deviceSelected;
  device(iSel) = B(iSel, 1);
  status(isI & (nb > 2 | (nb == 2 & old))) = S.tooLong;
  status(isI & nb == 1 & newer) = S.incomplete;
  ack = replied & ~isC & ~isK & ~isI & ~isU;
  meaning(ack) = M.acknowledgement;
  status(ack) = lengthStatus(nb(ack), 1);
  meaning(isLate) = M.lateReply;
  status(isLate) = S.late;
  letter(lr) = char(B(fl, 1));
  wait(lr) = time(lr) - time(fl);
  acks = ismember(B(fl, 1), double('MHYN'));
  meaning(lr(acks)) = M.acknowledgement;
  late(fl(acks)) = lr(acks);

  % Frames.
  codes = double('CUKIMSOFHYN');
  names = [M.positionQuery, M.deviceListQuery, M.versionQuery, M.selectDevice, M.move, ...
           M.straightMove, M.openStraight, M.finishStraight, M.home, M.workPosition, M.centre];
  [known, which] = ismember(B(:, 1), codes);
  meaning(isFrame) = M.unknownFrame;
  meaning(isFrame & known) = names(which(isFrame & known));
  meaning(isFrame & B(:, 1) == 3) = M.interrupt;
  status(isFrame & ~expects) = S.noReplyExpected;
  sel = isFrame & B(:, 1) == double('I') & nb >= 2;
  device(sel) = B(sel, 2);
  mv = isFrame & B(:, 1) == double('M');
  st = isFrame & B(:, 1) == double('S');
  steps(mv & nb >= 13, :) = words(B(mv & nb >= 13, :), 2);
  speed(st & nb >= 14) = mod(16 - B(st & nb >= 14, 2), 256);
  steps(st & nb >= 14, :) = words(B(st & nb >= 14, :), 3);
  device(mv | st) = activeAt(mv | st);

  % Target lines: the latest move frame of the file, the first target after it.
  isTarget = kind == K.target;
  meaning(isTarget) = M.moveTarget;
  moveIdx = zeros(n, 1);
  moveIdx(mv | st) = find(mv | st);
  lastMove = cummax(moveIdx);
  tg = find(isTarget & lastMove > 0);
  [~, firstT] = unique(lastMove(tg), 'first');
  tg = tg(firstT);
  f = lastMove(tg);
  frame(tg) = f;
  port(tg) = port(f);
  letter(tg) = letter(f);
  device(tg) = device(f);
  steps(tg, :) = steps(f, :);
  um(isTarget, :) = umTarget(isTarget, :);

  % Step sizes: 0.0625 until a target line of the device on that unit shows others.
  learnAt = NaN(n, 1);       % row of the learnt sizes, at each target line
  learnt = NaN(n, 3);
  keyOf = @(rows) unitOf(rows) * 4 + device(rows);
  ok = tg(~isnan(device(f)) & device(f) >= 1 & device(f) <= 4 & all(isfinite(steps(f, :)), 2));
  keys = keyOf(frame(ok));
  [~, order] = sortrows([keys, ok]);
  ok = ok(order);
  keys = keys(order);
  for k = 1:numel(ok)
    previous = [0.0625 0.0625 0.0625];
    if k > 1 && keys(k - 1) == keys(k)
      previous = learnt(ok(k - 1), :);
    end
    learnt(ok(k), :) = learnStep(previous, steps(frame(ok(k)), :), umTarget(ok(k), :));
  end
  learnAt(ok) = ok;
  needs = find((isC & ~isnan(device) & device >= 1 & device <= 4) | ...
               ((mv | st) & ~isnan(device) & device >= 1 & device <= 4));
  rowsK = [ok; needs];
  keyK = [keyOf(frame(ok)); keyOf(needs)];
  % A move frame comes before its own target line, so it takes the sizes from before it.
  [~, order] = sortrows([keyK, rowsK]);
  rowsK = rowsK(order);
  keyK = keyK(order);
  isEv = ~isnan(learnAt(rowsK));
  pos = (1:numel(rowsK))';
  lastEv = cummax(pos .* isEv);
  got = lastEv > 0;
  got(got) = keyK(lastEv(got)) == keyK(got);
  size3 = repmat([0.0625 0.0625 0.0625], numel(rowsK), 1);
  size3(got, :) = learnt(rowsK(lastEv(got)), :);
  q = ~isEv;
  umPerStep(rowsK(q), :) = size3(q, :);
  ms = find(mv | st);
  ms = ms(all(isnan(umPerStep(ms, :)), 2));
  umPerStep(ms, :) = 0.0625;
  c = isC & ~isnan(steps(:, 1));
  unknown = c & isnan(umPerStep(:, 1));
  umPerStep(unknown, :) = 0.0625;
  um(c, :) = steps(c, :) .* umPerStep(c, :);
  um(mv | st, :) = steps(mv | st, :) .* umPerStep(mv | st, :);
  % The target line's exact values stand on its frame, with the sizes it taught.
  um(f, :) = umTarget(tg, :);
  learntRows = ok;
  umPerStep(frame(learntRows), :) = learnt(learntRows, :);
  umPerStep(tg, :) = umPerStep(f, :);

  % Time-outs and serial errors, on their frames and replies.
  meaning(kind == K.timeout) = M.noReply;
  meaning(kind == K.serialError) = M.serialError;
  o = T(owner(T) > 0);
  f = owner(o);
  frame(o) = f;
  port(o) = port(f);
  letter(o) = letter(f);
  isTo = kind(o) == K.timeout;
  sh = shortOf(o) > 0;
  % A move that outlasted its wait and has no late line: acknowledged ahead of the next reply?
  mvTo = f(isTo & ~sh & ismember(B(f, 1), double('MHYN')) & late(f) == 0);
  [ahead, rg] = ackedAhead(mvTo, nextFrame, reply, B, nb, old, isLate);
  late(mvTo(ahead)) = rg(ahead);
  acked = late(f) > 0;
  status(f(isTo & ~sh & ~acked)) = S.noReply;
  status(f(isTo & ~sh & acked)) = S.ackLater;
  meaning(o(isTo & ~sh & acked)) = M.ackLater;
  status(f(~isTo)) = S.serialError;
  w = o(isTo & sh);
  meaning(w) = M.incompleteReply;
  status(owner(w)) = S.incompleteReply;
  cutShort = shortOf(w);
  status(cutShort) = S.incomplete;
  clearRows = cutShort(~ismember(w, c13));
  device(clearRows) = NaN;
  steps(clearRows, :) = NaN;
  um(clearRows, :) = NaN;
  umPerStep(clearRows, :) = NaN;
  flags(clearRows, :) = NaN;
  firmware(clearRows) = NaN;
  status(isFrame & status == 0) = S.notInLog;

  % Headers: each belongs to the first unit that starts after it, and tells what became of it.
  isHeader = kind == K.header;
  H = find(isHeader);
  meaning(H) = M.openFailed;
  status(H) = S.portNotOpened;
  time(H) = 0;
  headerOf = zeros(nUnits, 1);
  if nUnits > 0 && ~isempty(H)
    starts = accumarray(unitOf(Es), Es, [nUnits 1], @min);
    hIdx = zeros(n, 1);
    hIdx(H) = H;
    before = cummax(hIdx);
    hdr = before(starts);
    [~, byStart] = sort(starts);
    [~, firstU] = unique(hdr(byStart), 'first');
    claimed = byStart(firstU);
    claimed = claimed(hdr(claimed) > 0);
    headerOf(claimed) = hdr(claimed);
    answered = accumarray(unitOf(isReply), 1, [nUnits 1]) > 0;
    port(hdr(claimed)) = port(starts(claimed));
    got = claimed(answered(claimed));
    meaning(hdr(got)) = M.sessionStart;
    status(hdr(got)) = S.opened;
    nope = claimed(~answered(claimed));
    status(hdr(nope)) = S.noController;
  end
  meaning(C) = M.unitClosed;
  clock(H) = headerClock(H);
  withUnit = unitOf > 0;
  base = NaN(nUnits + 1, 1);
  base(find(headerOf) + 1) = headerClock(headerOf(headerOf > 0));
  clock(withUnit) = base(unitOf(withUnit) + 1) + time(withUnit) / 86400;
  attached = ~withUnit & frame > 0;
  clock(attached) = clock(frame(attached));
  meaning(kind == K.unreadable) = M.unreadableLine;

  % A safe box's line follows the reading (or the propagation) it tells of: its time is that line's.
  lim = find(kind == K.limits);
  meaning(lim) = M.outsideLimits;
  lim = lim(lim > 1);
  lim = lim(port(lim - 1) == port(lim));
  time(lim) = time(lim - 1);
  clock(lim) = clock(lim - 1);

  % A line that was down is back: the module writes that line just before the frame that went out
  % again, which gives its unit, time and clock.
  back = find(kind == K.lineBack);
  meaning(back) = M.lineBack;
  wait(back) = downFor(back);
  nextRow = min(back + 1, n);
  withFrame = back(isFrame(nextRow) & port(nextRow) == port(back) & back < n);
  frame(withFrame) = withFrame + 1;
  time(withFrame) = time(withFrame + 1);
  clock(withFrame) = clock(withFrame + 1);

  % Routine position queries: the answer shows the device where the unit's previous one had it.
  pr = find(isC & status == S.complete & ~isnan(device) & all(isfinite(steps), 2));
  if ~isempty(pr)
    [~, order] = sortrows([unitOf(pr), device(pr), pr]);
    pr = pr(order);
    same = [false; unitOf(pr(2:end)) == unitOf(pr(1:end - 1)) & ...
                   device(pr(2:end)) == device(pr(1:end - 1)) & ...
                   all(steps(pr(2:end), :) == steps(pr(1:end - 1), :), 2)];
    routine(pr(same)) = true;
    routine(frame(pr(same))) = true;
  end

  unitNo = zeros(n, 1);
  if nUnits > 0
    firstLine = accumarray(unitOf(Es), Es, [nUnits 1], @min);
    [~, order] = sort(firstLine);
    rank = zeros(nUnits, 1);
    rank(order) = 1:nUnits;
    unitNo(Es) = rank(unitOf(Es));
    Cu = C(unitOf(C) > 0);
    unitNo(Cu) = rank(unitOf(Cu));
    unitNo(frame > 0 & unitNo == 0) = unitNo(frame(frame > 0 & unitNo == 0));
    hasHeader = find(headerOf > 0);
    unitNo(headerOf(hasHeader)) = rank(hasHeader);
  end
  kind(isFrame) = K.frame;
  kind(isReply) = K.reply;
  kindText = K.names(double(kind));
  meaningNamesAndNone = [{''}, M.names];
  meaningText = meaningNamesAndNone(meaning + 1);
  statusNamesAndNone = [{''}, S.names];
  statusText = statusNamesAndNone(status + 1);
  log = struct('line', lineNo, 'text', {text}, 'kind', {kindText(:)}, 'time', time, ...
               'clock', clock, 'port', port, 'unit', unitNo, 'direction', direction, 'letter', letter, ...
               'meaning', {meaningText(:)}, 'bytes', {bytes}, 'device', device, ...
               'steps', steps, 'um', um, 'umPerStep', umPerStep, 'firmware', firmware, ...
               'flags', flags, 'speed', speed, 'status', {statusText(:)}, 'routine', routine, ...
               'wait', wait, 'frame', frame, 'reply', reply, 'late', late, ...
               'version', {version}, ...
               'opened', {opened});
end

function l = letterOf(B, rows)
  l = repmat(' ', numel(rows), 1);
  l(rows > 0) = char(B(rows(rows > 0), 1));
end

% The longest reply a frame of the letter can have: a receive that got fewer may have timed out.
function len = longestReply(letter, fw)
  old = ~isnan(fw) & fw < 2;
  len = ones(numel(letter), 1);
  len(letter == 'C') = 14 - old(letter == 'C');
  len(letter == 'U') = 6;
  len(letter == 'K') = 4;
  len(letter == 'I') = 2 - old(letter == 'I');
end

function st = lengthStatus(count, expected)
  S = statusNames();
  st = repmat(S.complete, numel(count), 1);
  st(count < expected) = S.incomplete;
  st(count > expected) = S.tooLong;
end

% Three little-endian 32-bit words from byte column `from` on.
function w = words(B, from)
  w = zeros(size(B, 1), 3);
  for a = 1:3
    c = from + 4 * (a - 1);
    w(:, a) = B(:, c) + 256 * B(:, c + 1) + 65536 * B(:, c + 2) + 16777216 * B(:, c + 3);
  end
end

% Which of the frames `moves` were acknowledged ahead of the reply to their unit's next frame;
% that reply.
function [ahead, rg] = ackedAhead(moves, nextFrame, reply, B, nb, old, isLate)
  g = nextFrame(moves);
  rg = zeros(size(g));
  rg(g > 0) = reply(g(g > 0));
  ahead = g > 0 & rg > 0;
  ahead(ahead) = B(g(ahead), 1) == double('C') & nb(rg(ahead)) >= 1 & ...
                 ~ismember(B(rg(ahead), 1), 1:4) & ~old(rg(ahead)) & ~isLate(rg(ahead));
end

% The latest value of `v` (not NaN) among the lines of the same unit, at each of them; with
% `before`, strictly before it. Es lists the unit lines sorted by unit and then by row.
function out = fillByUnit(v, unitOf, Es, before)
  out = NaN(size(v));
  if isempty(Es)
    return;
  end
  vs = v(Es);
  u = unitOf(Es);
  pos = (1:numel(Es))';
  has = ~isnan(vs);
  last = cummax(pos .* has);
  if before
    last = [0; last(1:end - 1)];
  end
  got = last > 0;
  got(got) = u(last(got)) == u(got);
  out(Es(got)) = vs(last(got));
end

% The step size of each axis, from a target line (µm, two decimals) and the counts it was made
% of. The usual sizes are taken exactly when the line fits them; an axis at 0 shows nothing.
function step = learnStep(step, steps, um)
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

% "Thu Dec 31 11:26:17 2026" as a date number; NaN for any other text.
function d = ctimeDate(text)
  d = NaN;
  tok = regexp(text, '^\w{3} +(\w{3}) +(\d{1,2}) (\d{2}):(\d{2}):(\d{2}) (\d{4})$', 'tokens', 'once');
  if isempty(tok)
    return;
  end
  month = find(strcmp(tok{1}, {'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', ...
                               'Sep', 'Oct', 'Nov', 'Dec'}));
  if isempty(month)
    return;
  end
  v = str2double(tok(2:6));
  d = datenum(v(5), month, v(1), v(2), v(3), v(4));
end

% --- the names behind the codes -------------------------------------------------------------------

function K = kindNames()
  K.names = {'header', 'frame', 'reply', 'timeout', 'serial error', 'target', 'unreadable', ...
             'bytes', 'line back', 'close', 'limits'};
  K.header = 1; K.frame = 2; K.reply = 3; K.timeout = 4; K.serialError = 5; K.target = 6; K.unreadable = 7; K.bytes = 8;
  K.lineBack = 9; K.close = 10; K.limits = 11;
end

function M = meaningNames()
  M.names = {'position query', 'device list query', 'version query', 'select device', 'move', ...
             'straight move', 'open straight move', 'finish straight move', 'home', ...
             'work position', 'centre', 'interrupt', 'unknown frame', 'position', ...
             'device list', 'version', 'device selected', 'acknowledgement', 'reply', ...
             'no reply', 'acknowledged after the wait', 'incomplete reply', 'serial error', ...
             'move target', 'session start', 'open failed', 'unreadable line', 'late reply', ...
             'line back', 'unit closed', 'outside limits'};
  for k = 1:numel(M.names)
    M.(fieldName(M.names{k})) = k;
  end
  M.openStraight = M.openStraightMove;
  M.finishStraight = M.finishStraightMove;
  M.ackLater = M.acknowledgedAfterTheWait;
end

function S = statusNames()
  S.names = {'answered', 'incomplete reply', 'no reply', 'acknowledged after the wait', ...
             'serial error', 'no reply expected', 'not in the log', 'complete', 'incomplete', ...
             'too long', 'unexpected', 'opened', 'no controller', 'port not opened', 'late', ...
             'not a position'};
  for k = 1:numel(S.names)
    S.(fieldName(S.names{k})) = k;
  end
  S.ackLater = S.acknowledgedAfterTheWait;
  S.notInLog = S.notInTheLog;
end

function name = fieldName(text)
  parts = strsplit(text, ' ');
  name = parts{1};
  for k = 2:numel(parts)
    name = [name upper(parts{k}(1)) parts{k}(2:end)]; %#ok<AGROW>
  end
end

% --- filters --------------------------------------------------------------------------------------

function opts = options(args)
  opts = struct('port', [], 'from', [], 'to', [], 'queries', 'show', 'session', []);
  if mod(numel(args), 2) ~= 0
    error('quaverton:decodeLog:badArgument', 'decodeLog: options come as name, value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
      error('quaverton:decodeLog:badArgument', 'decodeLog: an option name must be text');
    end
    switch lower(name)
      case 'port'
        if ~isnumeric(value) || isempty(value)
          error('quaverton:decodeLog:badArgument', 'decodeLog: port takes port numbers (3 for COM3)');
        end
        opts.port = double(value(:));
      case {'from', 'to'}
        if ~(ischar(value) || (isnumeric(value) && isscalar(value) && ~isnan(value)))
          error('quaverton:decodeLog:badArgument', ...
                'decodeLog: %s takes seconds or a wall-clock time as text (''14:05:30'')', name);
        end
        if ischar(value)
          wallClock(value, []);   % a text that is no time says so before the file is read
        end
        opts.(lower(name)) = value;
      case 'session'
        if ~(isnumeric(value) && isscalar(value) && isreal(value) && value <= 0 && ...
             value == round(value))
          error('quaverton:decodeLog:badArgument', ['decodeLog: session is 0 (this one), -1 ' ...
                '(the one before) or earlier']);
        end
        opts.session = double(value);
      case 'queries'
        if ~ischar(value) || ~any(strcmp(value, {'show', 'hide', 'collapse'}))
          error('quaverton:decodeLog:badArgument', 'decodeLog: queries is ''show'' or ''hide''');
        end
        opts.queries = value;
      otherwise
        error('quaverton:decodeLog:badArgument', 'decodeLog: no option %s', name);
    end
  end
end

function log = filterRows(log, opts)
  n = numel(log.line);
  keep = true(n, 1);
  if ~isempty(opts.port)
    keep = keep & ismember(log.port, opts.port);
  end
  if strcmp(opts.queries, 'hide')
    keep = keep & ~log.routine;
  end
  day = min(floor(log.clock(isfinite(log.clock))));
  inTime = true(n, 1);
  if ~isempty(opts.from)
    inTime = inTime & inRange(log, opts.from, day, @ge);
  end
  if ~isempty(opts.to)
    inTime = inTime & inRange(log, opts.to, day, @le);
  end
  if ~all(inTime)
    % An exchange is kept whole when any of its lines lies in the range: a frame with its reply,
    % time-out, target and late lines, and each of those with its frame.
    whole = keep & inTime;
    att = find(log.frame > 0);
    whole(log.frame(att(whole(att)))) = true;
    whole(att) = whole(att) | whole(log.frame(att));
    keep = keep & whole;
  end
  if all(keep)
    return;
  end
  row = zeros(n, 1);
  row(keep) = 1:nnz(keep);
  for f = fieldnames(log)'
    v = log.(f{1});
    log.(f{1}) = v(keep, :);
  end
  log.frame(log.frame > 0) = row(log.frame(log.frame > 0));
  log.reply(log.reply > 0) = row(log.reply(log.reply > 0));
  log.late(log.late > 0) = row(log.late(log.late > 0));
end

% A line at or after (cmp @ge) or up to (@le) the limit. A frame with a reply spans the time to
% it: it counts from its start for 'to' and up to its reply's time for 'from'.
function yes = inRange(log, limit, day, cmp)
  if isnumeric(limit)
    v = log.time;
  else
    v = log.clock;
    limit = wallClock(limit, day);
  end
  if isequal(cmp, @ge)
    f = find(log.reply > 0);
    v(f) = max(v(f), v(log.reply(f)));
  end
  yes = cmp(v, limit);
end

function d = wallClock(text, day)
  text = strtrim(text);
  clock = '(\d{1,2}):(\d{2})(:\d{2}(\.\d*)?)?$';
  dated = regexp(text, ['^(\d{4})-(\d{2})-(\d{2})[ T]' clock], 'tokens', 'once');
  plain = regexp(text, ['^' clock], 'tokens', 'once');
  if ~isempty(dated)
    parts = dated(:)';
  elseif ~isempty(plain)
    parts = [{'', '', ''}, plain(:)'];
  else
    error('quaverton:decodeLog:badArgument', ...
          'decodeLog: a time is ''14:05'', ''14:05:30'' or ''2026-12-31 14:05:30'', not ''%s''', text);
  end
  parts(end + 1:6) = {''};
  v = str2double(strrep(parts(1:6), ':', ''));
  t = v(4:6);
  t(isnan(t)) = 0;
  if t(1) > 23 || t(2) > 59 || t(3) >= 60
    error('quaverton:decodeLog:badArgument', ['decodeLog: ''%s'' is no time of day (hours go ' ...
          'from 0 to 23, minutes and seconds from 0 to 59)'], text);
  end
  if ~isnan(v(1)) && (v(2) < 1 || v(2) > 12 || v(3) < 1 || v(3) > eomday(v(1), v(2)))
    error('quaverton:decodeLog:badArgument', ['decodeLog: ''%s'' is no date (months go from 1 ' ...
          'to 12, days to the month''s last)'], text);
  end
  seconds = t(1) * 3600 + t(2) * 60 + t(3);
  if isnan(v(1))
    if isempty(day)
      d = NaN;
    else
      d = day + seconds / 86400;
    end
  else
    d = datenum(v(1), v(2), v(3)) + seconds / 86400;
  end
end

function file = defaultLog()
  folder = getenv('USERPROFILE');
  if isempty(folder)
    folder = getenv('HOME');
  end
  file = fullfile(folder, 'Quaverton_SerialLog.txt');
end
