function text = printLog(source, varargin)
%PRINTLOG  Print QuavertonMex's serial log as a readable transcript.
%
%   quaverton.printLog()          prints the log in the profile folder
%   quaverton.printLog(file)      prints the given log file
%   quaverton.printLog(log)       prints what quaverton.decodeLog returned
%   quaverton.printLog(name, value, ...)        the log in the profile folder,
%                                               with these options
%   quaverton.printLog('session', S, ...)       the log of an earlier session
%                                               in the profile folder: -1 the
%                                               one before, -2 the one before
%                                               that, and so on (0: this one's)
%   quaverton.printLog(..., name, value, ...)   with these options:
%     'port', P            only the lines of these ports (3 for COM3)
%     'from', T, 'to', T   only the lines in this time range: seconds since
%                          the unit was opened, or wall-clock text ('14:05');
%                          an exchange that reaches into the range is
%                          printed whole, at its frame's time
%     'queries', Q         the routine position queries, those whose answer
%                          shows the device where it was: 'collapse' (the
%                          default) prints each run of them as one line with
%                          a count, 'hide' leaves them out, 'show' prints each
%   text = quaverton.printLog(...)  returns the transcript (lines ending in a
%                                   newline) instead of printing it
%
%   A bad option, also a time that is none ('25:99', '2026-02-30 10:00'),
%   raises quaverton:printLog:badArgument before the file is read; a session
%   that the folder keeps no log of, quaverton:printLog:noSession.
%
%   From the shell: scripts/quaverton-log [options] [file].
%
%   One line per exchange: the wall-clock time (from the unit's header, to
%   the second), the port, the frame's time (seconds since that unit was
%   opened), what the frame asked for, and after '->' what came of it, with
%   the time from the frame to its reply:
%
%   11:26:19  COM3    2.076 s  move device 1 to X=12000.00 Y=11000.00
%     Z=5000.00 µm (192000 176000 80000 steps) -> acknowledged after 0.926 s
%
%   (all on one line). Position replies show the device, its position in µm
%   and in microsteps, and how far it moved since the previous report of that
%   device on that port ("moved by"): a change without a move frame before it
%   is a move made by hand on the controller. What else appears:
%
%   -> no reply               nothing came within the module's time limit;
%                             for a move, home, work position or centre: and
%                             no acknowledgement came later either (the
%                             controller did not answer: check power and
%                             cable)
%   -> acknowledged only after the module's 2 s wait
%                             a move (home, work position, centre: 10 s) that
%                             took longer than the module waits; the
%                             controller acknowledged it when it ended (when
%                             the module read that byte is given), and the
%                             position queries after it show where it went
%   -> no position (shifted ...)  a position reply that began with a stray
%                             byte (often a move's late acknowledgement);
%                             the module asked again
%   bytes that came after the reply to the frame at T s
%                             bytes read off the line after a reply was
%                             complete
%   -> incomplete reply ...   part of a reply came, shown with its bytes
%   -> serial error           the read itself failed
%   -> (nothing more in the log)  the log ends before the frame's reply
%   N position queries to T s -> device d at rest at ...
%                             a run of routine position queries (collapsed)
%   the line is back after 12.345 s down
%                             the port had failed (a serial error, the cable
%                             pulled) and now works again; the frames that
%                             failed while it was down are not logged
%   COM3  -- 1.475 s without a line --
%                             a pause of more than 1 s between two lines of
%                             one port, not counting the module's wait for a
%                             reply that never came (2 s; 10 s for home,
%                             work position and centre); the progress of a
%                             straight move is read but not written
%   === Thu Dec 31 11:26:17 2026  COM3 opened (module v1.4.4) ===
%                             a unit was opened; its times start at 0
%   === Thu Dec 31 11:26:17 2026  an open of COM5 found no controller ===
%                             an open that failed: its frames got no reply
%                             (or, with no port named, its port did not open)
%   11:30:02  COM3   25.113 s  COM3 closed
%                             the unit was closed (also a failed open's)
%
%   Lines that did not belong to any frame, and unreadable lines, are printed
%   as they are, marked as such. How replies, time-outs and target lines are
%   matched with their frames: see help quaverton.decodeLog.
%
%   See also quaverton.decodeLog, QuavertonMex.

  if nargin < 1
    source = '';
  end
  [source, varargin] = quaverton.internal.logArguments('printLog', source, varargin, nargin);
  [queries, filters] = options(varargin);
  if ~(ischar(source) || (isstruct(source) && isfield(source, 'routine')))
    error('quaverton:printLog:badArgument', ...
          'printLog: give a file name or what quaverton.decodeLog returned');
  end
  try
    log = quaverton.decodeLog(source, filters{:});
  catch err
    which = regexp(err.identifier, '^quaverton:decodeLog:(badArgument|noSession)$', 'tokens', ...
                   'once');
    if isempty(which)
      rethrow(err);
    end
    % The filters are decodeLog's; the error is this function's.
    error(['quaverton:printLog:' which{1}], '%s', ...
          regexprep(err.message, '^decodeLog:', 'printLog:'));
  end

  lines = transcript(log, queries);
  text = sprintf('%s\n', lines{:});
  if isempty(lines)
    text = '';
  end
  if nargout == 0
    fprintf('%s', text);
    clear text;
  end
end

function [queries, filters] = options(args)
  queries = 'collapse';
  filters = {};
  if mod(numel(args), 2) ~= 0
    error('quaverton:printLog:badArgument', 'printLog: options come as name, value pairs');
  end
  for k = 1:2:numel(args)
    if ischar(args{k}) && strcmpi(args{k}, 'queries')
      if ~ischar(args{k + 1}) || ~any(strcmp(args{k + 1}, {'collapse', 'hide', 'show'}))
        error('quaverton:printLog:badArgument', ...
              'printLog: queries is ''collapse'', ''hide'' or ''show''');
      end
      queries = args{k + 1};
    else
      filters(end + 1:end + 2) = args(k:k + 1);
    end
  end
end

% The transcript's lines, in the order of the log.
function out = transcript(log, queries)
  n = numel(log.line);
  out = cell(n, 1);         % one printed line per row at most; gaps and runs go beside
  printed = false(n, 1);
  isFrame = strcmp(log.kind, 'frame');
  isReply = strcmp(log.kind, 'reply');
  loose = isReply & log.frame == 0;
  isHeader = strcmp(log.kind, 'header');
  attachedKinds = ismember(log.kind, {'timeout', 'serial error', 'target'});
  stray = attachedKinds & log.frame == 0;
  lineBack = strcmp(log.kind, 'line back');
  closed = strcmp(log.kind, 'close');
  limits = strcmp(log.kind, 'limits');
  % Late bytes read after their frame already had its reply (or its acknowledgement ahead of the
  % next reply): printed on their own.
  lateOwn = isReply & strcmp(log.status, 'late') & log.frame > 0;
  lateOwn(lateOwn) = log.reply(log.frame(lateOwn)) ~= find(lateOwn);
  unreadable = strcmp(log.kind, 'unreadable');

  % The routine position queries: hidden, or each run of them (per unit, unbroken by any other
  % line of that unit) as one line.
  routine = isFrame & log.routine;
  runHead = zeros(n, 1);     % for every routine query, the first query of its run
  runLast = zeros(n, 1);     % on a run's first query: the last one
  unitLines = find((isFrame | loose) & log.unit > 0);
  [~, order] = sortrows([log.unit(unitLines), unitLines]);
  unitLines = unitLines(order);
  gapBefore = gaps(log, unitLines);
  if strcmp(queries, 'collapse')
    r = routine(unitLines);
    same = [false; log.unit(unitLines(2:end)) == log.unit(unitLines(1:end - 1))];
    replyDevice = NaN(n, 1);
    replyDevice(log.reply > 0) = log.device(log.reply(log.reply > 0));
    dev = replyDevice(unitLines);
    cont = r & [false; r(1:end - 1)] & same & isnan(gapBefore) & [false; dev(2:end) == dev(1:end - 1)];
    starts = r & ~cont;
    runId = cumsum(starts);
    runId(~r) = 0;
    heads = unitLines(starts);
    runHead(unitLines(r)) = heads(runId(r));
    lastOf = accumarray(runId(r), unitLines(r), [numel(heads) 1], @max);
    runLast(heads) = lastOf;
  end
  gapText = cell(n, 1);
  g = unitLines(~isnan(gapBefore));
  gapText(g) = cellfun(@(p, s) sprintf('%-6s-- %.3f s without a line --', p, s), ...
                       portNames(log.port(g)), num2cell(gapBefore(~isnan(gapBefore))), ...
                       'UniformOutput', false);

  % The line-back line says how long the port was down: no gap line beside it.
  gapText(log.frame(lineBack & log.frame > 0)) = {''};

  [position, moved] = positionOutcome(log);

  % Frames, in the common case at once: a position query answered by a position.
  pf = find(isFrame & ~cellfun('isempty', position));
  switch queries
    case 'show'
      one = pf;
    case 'hide'
      one = pf(~routine(pf));
    otherwise
      one = pf(~routine(pf) | (runHead(pf) == pf & runLast(pf) == pf));
  end
  out(one) = positionLines(log, one, moved(one, :), position(one));
  printed(one) = true;
  if strcmp(queries, 'collapse')
    heads = find(runHead == (1:n)' & runLast ~= (1:n)' & runLast > 0);
    sizes = accumarray(runHead(runHead > 0), 1, [n 1]);
    for k = heads'
      r = log.reply(k);
      out{k} = sprintf('%s%d position queries to %.3f s -> %s at rest at %s', prefixOf(log, k), ...
                       sizes(k), log.time(runLast(k)), deviceText(log.device(r)), ...
                       positionText(log.um(r, :), log.steps(r, :)));
      printed(k) = true;
    end
  end
  skip = routine & ~strcmp(queries, 'show') & ~printed;

  % Everything else, one at a time: these are few.
  for k = find((isFrame | loose | isHeader | stray | unreadable | lateOwn | lineBack | closed | ...
                limits) & ...
                ~printed & ~skip)'
    if lateOwn(k)
      out{k} = sprintf('%sbytes that came after the reply to the frame at %.3f s: %s', ...
                       prefixOf(log, k), log.time(log.frame(k)), hexBytes(log.bytes{k}));
      printed(k) = true;
      continue;
    end
    switch log.kind{k}
      case 'header'
        out{k} = headerText(log, k);
      case 'unreadable'
        shown = log.text{k};
        if numel(shown) > 120
          shown = sprintf('%s... (%d characters)', shown(1:100), numel(log.text{k}));
        end
        out{k} = sprintf('unreadable line %d: %s', log.line(k), shown);
      case 'line back'
        out{k} = sprintf(['%sthe line is back after %.3f s down (its frames failed meanwhile; ' ...
                          'they are not in the log)'], prefixOf(log, k), log.wait(k));
      case 'close'
        out{k} = sprintf('%s%s closed', prefixOf(log, k), portName(log.port(k)));
      case 'limits'
        tail = regexprep(log.text{k}, '^\$ Outside limits on COM\d+: ', '');
        out{k} = sprintf('%s%s outside its limits: %s', prefixOf(log, k), portName(log.port(k)), tail);
      case {'timeout', 'serial error', 'target'}
        out{k} = sprintf('line %d belongs to no frame: %s', log.line(k), log.text{k});
      case 'reply'
        out{k} = [prefixOf(log, k) 'reply no frame was waiting for: ' hexBytes(log.bytes{k})];
      otherwise
        out{k} = [prefixOf(log, k) describeFrame(log, k) ' -> ' describeOutcome(log, k, position{k})];
    end
    printed(k) = true;
  end

  % Gap lines go before their line (unless the line itself is not printed).
  withGap = find(~cellfun('isempty', gapText) & printed);
  order = [find(printed); withGap - 0.5];
  texts = [out(printed); gapText(withGap)];
  [~, o] = sort(order);
  out = texts(o);
end

% Seconds without a line before each unit line: NaN unless more than 1 s beyond what the module
% may have waited for a reply that never came.
function g = gaps(log, rows)
  g = NaN(numel(rows), 1);
  if numel(rows) < 2
    return;
  end
  prev = rows(1:end - 1);
  cur = rows(2:end);
  same = log.unit(prev) == log.unit(cur);
  last = log.time(prev);
  % A reply counts where it came before the line: a move's late acknowledgement may come after
  % the next frames.
  answered = log.reply(prev) > 0 & log.reply(prev) < cur;
  last(answered) = log.time(log.reply(prev(answered)));
  allowance = zeros(numel(prev), 1);
  waited = ismember(log.status(prev), {'no reply', 'serial error', 'acknowledged after the wait'}) & ...
           ~answered;
  allowance(waited) = 2;
  allowance(waited & ismember(log.letter(prev), 'HYN')) = 10;
  quiet = log.time(cur) - last - allowance;
  long = same & quiet > 1;
  g([false; long]) = log.time(cur(long)) - last(long);
end

% "11:26:19  COM3    2.076 s  " for one row.
function prefix = prefixOf(log, k)
  prefix = sprintf('%s  %-6s%7.3f s  ', clockText(log.clock(k)), portName(log.port(k)), ...
                   log.time(k));
end

function text = clockText(c)
  if ~isfinite(c)
    text = blanks(8);
    return;
  end
  secs = wholeSeconds(c);
  text = sprintf('%02d:%02d:%02d', floor(secs / 3600), floor(mod(secs, 3600) / 60), mod(secs, 60));
end

% Whole seconds since midnight of date numbers. A date number of a whole second lies up to some
% 1e-5 s below it (days of 86400 s in a double near 740000); the log's times are whole
% milliseconds, so half of one decides no second wrongly.
function secs = wholeSeconds(c)
  secs = floor(mod(c, 1) * 86400 + 5e-4);
end

% The lines of position queries `rows` answered by a position, made at once.
function lines = positionLines(log, rows, moved, outcome)
  lines = cell(numel(rows), 1);
  if isempty(rows)
    return;
  end
  r = log.reply(rows);
  c = log.clock(rows);
  secs = wholeSeconds(c);
  args = [floor(secs / 3600), floor(mod(secs, 3600) / 60), mod(secs, 60), log.port(rows), ...
          log.time(rows), log.device(r), log.um(r, :), log.steps(r, :), log.wait(r)];
  head = '%02d:%02d:%02d  COM%-3d%7.3f s  position query -> device %d at X=%.2f Y=%.2f Z=%.2f µm (%d %d %d steps) after %.3f s';
  show = any(abs(moved) >= 0.005, 2);
  plain = ~show & strcmp(log.status(r), 'complete');
  if any(plain)
    lines(plain) = splitLines(sprintf([head '\n'], args(plain, :)'));
  end
  both = show & strcmp(log.status(r), 'complete');
  if any(both)
    lines(both) = splitLines(sprintf([head ', moved by %+.2f %+.2f %+.2f µm\n'], ...
                                     [args(both, :), moved(both, :)]'));
  end
  % The rare ones: an unknown clock, port or device, an old or too long reply.
  odd = find(~(plain | both) | ~isfinite(c) | isnan(log.port(rows)) | isnan(log.device(r)));
  for k = odd'
    lines{k} = [prefixOf(log, rows(k)) 'position query -> ' outcome{k}];
  end
end

% Lines of text from one string: each ends in a newline.
function lines = splitLines(text)
  ends = find(text == 10);
  lengths = diff([0, ends]) - 1;
  lines = mat2cell(text(text ~= 10), 1, lengths)';
end

% What a position reply says, for every position query answered by one ('' otherwise), and how
% far the device moved since the previous report of it on that unit.
function [text, movedAll] = positionOutcome(log)
  n = numel(log.line);
  text = repmat({''}, n, 1);
  movedAll = NaN(n, 3);
  f = find(strcmp(log.kind, 'frame') & log.reply > 0);
  r = log.reply(f);
  use = strcmp(log.meaning(r), 'position') & all(isfinite(log.steps(r, :)), 2) & ...
        ~strcmp(log.status(f), 'serial error');
  f = f(use);
  r = r(use);
  if isempty(f)
    return;
  end
  moved = NaN(numel(r), 3);
  valid = ~isnan(log.device(r)) & log.device(r) >= 1 & log.device(r) <= 4;
  rv = r(valid);
  [~, o] = sortrows([log.unit(rv), log.device(rv), rv]);
  rs = rv(o);
  same = [false; log.unit(rs(2:end)) == log.unit(rs(1:end - 1)) & ...
                 log.device(rs(2:end)) == log.device(rs(1:end - 1))];
  d = NaN(numel(rs), 3);
  d(same, :) = log.um(rs(same), :) - log.um(rs(find(same) - 1), :);
  dv = NaN(numel(rv), 3);
  dv(o, :) = d;
  moved(valid, :) = dv;
  movedAll(f, :) = moved;
  show = any(abs(moved) >= 0.005, 2);
  % The full text, for the few rows printed one at a time; the rest is made in positionLines.
  text(f) = {'position'};
  for k = find(~strcmp(log.status(r), 'complete') | isnan(log.device(r)) | ...
               ~isfinite(log.clock(f)) | isnan(log.port(f)))'
    t = sprintf('%s at %s after %.3f s', deviceText(log.device(r(k))), ...
                positionText(log.um(r(k), :), log.steps(r(k), :)), log.wait(r(k)));
    if show(k)
      t = [t sprintf(', moved by %+.2f %+.2f %+.2f µm', moved(k, :))];
    end
    switch log.status{r(k)}
      case 'incomplete'
        t = [t ' (13 bytes: old firmware)'];
      case 'too long'
        t = sprintf('%s (too long: %s)', t, hexBytes(log.bytes{r(k)}));
    end
    text{f(k)} = t;
  end
end

function name = portName(port)
  if isnan(port)
    name = 'COM?';
  else
    name = sprintf('COM%d', port);
  end
end

function names = portNames(ports)
  names = arrayfun(@(p) sprintf('COM%d', p), ports, 'UniformOutput', false);
  names(isnan(ports)) = {'COM?'};
end

function text = headerText(log, k)
  port = log.port(k);
  switch log.status{k}
    case 'opened'
      text = sprintf('=== %s  COM%d opened (module %s) ===', log.opened{k}, port, log.version{k});
    case 'no controller'
      text = sprintf('=== %s  an open of COM%d found no controller (module %s) ===', ...
                     log.opened{k}, port, log.version{k});
    otherwise
      text = sprintf('=== %s  an open that sent nothing: its port did not open (module %s) ===', ...
                     log.opened{k}, log.version{k});
  end
end

function s = timeLimit(letter)
  if any(letter == 'HYN')
    s = 10;
  else
    s = 2;
  end
end

function text = hexBytes(bytes)
  text = strtrim(sprintf('%02X ', bytes));
end

function text = deviceText(device)
  if isnan(device)
    text = 'the selected device';
  else
    text = sprintf('device %d', device);
  end
end

function text = positionText(um, steps)
  text = sprintf('X=%.2f Y=%.2f Z=%.2f µm (%d %d %d steps)', um, steps);
end

function text = describeFrame(log, k)
  switch log.meaning{k}
    case 'select device'
      if isnan(log.device(k))
        text = 'select device (no number)';
      else
        text = sprintf('select device %d', log.device(k));
      end
    case 'move'
      text = ['move ' deviceText(log.device(k)) ' to ' targetText(log, k)];
    case 'straight move'
      text = sprintf('straight move of %s at speed %d to %s', deviceText(log.device(k)), ...
                     log.speed(k), targetText(log, k));
    case 'interrupt'
      text = 'interrupt (stop every move)';
    case 'unknown frame'
      text = ['unknown frame ' hexBytes(log.bytes{k})];
    otherwise
      text = log.meaning{k};
  end
end

function text = targetText(log, k)
  if any(isnan(log.steps(k, :)))
    text = sprintf('? (frame too short: %s)', hexBytes(log.bytes{k}));
  else
    text = positionText(log.um(k, :), log.steps(k, :));
  end
end

function text = describeOutcome(log, k, position)
  r = log.reply(k);
  lateBytes = '';
  if r > 0 && strcmp(log.status{r}, 'late')
    % Bytes that came after the wait: the acknowledgement of a move, or a reply that came late.
    if log.late(k) ~= r
      lateBytes = sprintf(' (%s came later, read at %.3f s)', hexBytes(log.bytes{r}), log.time(r));
    end
    r = 0;
  end
  if r == 0
    switch log.status{k}
      case 'no reply'
        text = ['no reply' lateBytes];
        if isempty(lateBytes) && any(log.letter(k) == 'MHYN')
          text = 'no reply (no acknowledgement came later either)';
        end
      case 'acknowledged after the wait'
        a = log.late(k);
        where = '';
        if a > 0 && strcmp(log.status{a}, 'late')
          where = sprintf('; the acknowledgement was read at %.3f s', log.time(a));
        elseif a > 0
          where = sprintf('; the acknowledgement came ahead of the reply at %.3f s', log.time(a));
        end
        text = sprintf('acknowledged only after the module''s %d s wait (the move took longer%s)', ...
                       timeLimit(log.letter(k)), where);
      case 'serial error'
        text = 'serial error (the read failed)';
      case 'no reply expected'
        if strcmp(log.meaning{k}, 'straight move')
          text = 'no acknowledgement (progress is read, not logged)';
        else
          text = 'no reply expected';
        end
      otherwise
        later = find(log.unit == log.unit(k) & (1:numel(log.line))' > k & ...
                     ~strcmp(log.kind, 'close'), 1);
        if isempty(later) || log.unit(k) == 0
          text = '(nothing more in the log)';
        else
          text = 'no reply line before the port''s next frame';
        end
    end
    return;
  end
  after = sprintf('after %.3f s', log.wait(r));
  if strcmp(log.status{k}, 'serial error')
    text = sprintf('serial error (the read failed) %s, having read %s', after, ...
                   hexBytes(log.bytes{r}));
    return;
  end
  if ~isempty(position)
    text = position;
    return;
  end
  expected = '';
  switch log.status{r}
    case 'not a position'
      text = sprintf('no position (shifted: the module asked again) %s: %s', after, ...
                     hexBytes(log.bytes{r}));
      return;
    case 'incomplete'
      text = sprintf('incomplete reply %s: %s (%d bytes)', after, hexBytes(log.bytes{r}), ...
                     numel(log.bytes{r}));
      return;
    case 'too long'
      expected = sprintf(' (too long: %s)', hexBytes(log.bytes{r}));
  end
  switch log.meaning{r}
    case 'device list'
      if any(isnan(log.flags(r, :)))
        text = sprintf('reply %s %s', hexBytes(log.bytes{r}), after);
      else
        connected = find(log.flags(r, :) ~= 0);
        if isempty(connected)
          list = 'none';
        else
          list = strtrim(sprintf('%d ', connected));
        end
        text = sprintf('connected devices: %s (count %d) %s', list, log.bytes{r}(1), after);
      end
    case 'version'
      b = log.bytes{r};
      text = sprintf('firmware %X.%02X, device %d active %s', b(3), b(2), log.device(r), after);
    case 'device selected'
      text = sprintf('device %d selected %s', log.device(r), after);
    otherwise
      if isequal(double(log.bytes{r}), 13)
        text = ['acknowledged ' after];
      else
        text = sprintf('reply %s %s', hexBytes(log.bytes{r}), after);
      end
  end
  text = [text expected];
end
