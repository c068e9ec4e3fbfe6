function text = printLog(source)
%PRINTLOG  Print QuavertonMex's serial log as a readable transcript.
%
%   quaverton.printLog()          prints the log in the profile folder
%   quaverton.printLog(file)      prints the given log file
%   quaverton.printLog(entries)   prints what quaverton.decodeLog returned
%   text = quaverton.printLog(...)  returns the transcript (lines ending in a
%                                   newline) instead of printing it
%
%   From the shell: scripts/quaverton-log [file].
%
%   One line per exchange: the port, the frame's time (seconds since that
%   unit was opened), what the frame asked for, and after '->' what came of
%   it, with the time from the frame to its reply:
%
%   COM3    2.076 s  move device 1 to X=12000.00 Y=11000.00 Z=5000.00 µm
%                    (192000 176000 80000 steps) -> acknowledged after 0.926 s
%
%   (all on one line). Position replies show the device, its position in µm
%   and in microsteps, and how far it moved since the previous report of that
%   device on that port ("moved by"): a change without a move frame before it
%   is a move made by hand on the controller. What else appears:
%
%   -> no reply               nothing came within the module's time limit
%   -> incomplete reply ...   part of a reply came, shown with its bytes
%   -> serial error           the read itself failed
%   -> (nothing more in the log)  the file ends, or the port's next frame
%                             follows, before any reply line
%   COM3  -- 1.475 s without a line --
%                             a pause of more than 1 s between two lines of
%                             one port, not counting the module's wait for a
%                             reply that never came (2 s; 10 s for home,
%                             work position and centre); the progress of a
%                             straight move is read but not written
%   === session start ... ===  a unit was opened; its times start at 0
%
%   Lines that did not belong to any frame, and unreadable lines, are printed
%   as they are, marked as such. How replies, time-outs and target lines are
%   matched with their frames: see help quaverton.decodeLog.
%
%   See also quaverton.decodeLog, QuavertonMex.

  if nargin < 1
    entries = quaverton.decodeLog();
  elseif ischar(source)
    entries = quaverton.decodeLog(source);
  elseif isstruct(source)
    entries = source;
  else
    error('quaverton:printLog:badArgument', ...
          'printLog: give a file name or the entries of quaverton.decodeLog');
  end

  out = {};
  ports = [];             % ports seen, with per port:
  lastTime = [];          % the time of its latest line
  allowance = [];         % how long the module may have waited after it
  positions = {};         % 4 x 3 last reported positions (µm), NaN unknown
  for k = 1:numel(entries)
    e = entries(k);
    switch e.kind
      case 'header'
        out{end + 1} = sprintf('=== session start %s (module %s) ===', e.opened, e.version);
        continue;
      case 'unreadable'
        out{end + 1} = sprintf('unreadable line %d: %s', e.line, e.text);
        continue;
      case {'timeout', 'serial error', 'target'}
        if e.frame == 0
          out{end + 1} = sprintf('line %d belongs to no frame: %s', e.line, e.text);
        end
        continue;
      case 'reply'
        if e.frame > 0
          continue;   % printed with its frame
        end
    end

    % A frame, or a reply no frame was waiting for: where the port stands.
    s = find(ports == e.port, 1);
    if isempty(s)
      ports(end + 1) = e.port;
      s = numel(ports);
      lastTime(s) = e.time;
      allowance(s) = 0;
      positions{s} = NaN(4, 3);
    elseif e.time < lastTime(s)
      lastTime(s) = e.time;      % opened anew
      allowance(s) = 0;
      positions{s} = NaN(4, 3);
    end
    quiet = e.time - lastTime(s) - allowance(s);
    if quiet > 1
      out{end + 1} = sprintf('%-6s-- %.3f s without a line --', portName(e.port), ...
                             e.time - lastTime(s));
    end
    prefix = sprintf('%-6s%7.3f s  ', portName(e.port), e.time);

    if strcmp(e.kind, 'reply')
      out{end + 1} = [prefix 'reply no frame was waiting for: ' hexBytes(e.bytes)];
      lastTime(s) = e.time;
      allowance(s) = 0;
      continue;
    end

    r = [];
    if e.reply > 0
      r = entries(e.reply);
    end
    [outcome, positions{s}] = describeOutcome(e, r, positions{s});
    out{end + 1} = [prefix describeFrame(e) ' -> ' outcome];
    if isempty(r)
      lastTime(s) = e.time;
      if any(strcmp(e.status, {'no reply', 'serial error'}))
        allowance(s) = timeLimit(e.letter);
      else
        allowance(s) = 0;
      end
    else
      lastTime(s) = r.time;
      allowance(s) = 0;
    end
  end

  text = sprintf('%s\n', out{:});
  if nargout == 0
    fprintf('%s', text);
    clear text;
  end
end

function name = portName(port)
  if isnan(port)
    name = 'COM?';
  else
    name = sprintf('COM%d', port);
  end
end

% How long the module waits for the reply of a frame of this letter.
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

function text = describeFrame(e)
  switch e.meaning
    case 'select device'
      if isnan(e.device)
        text = 'select device (no number)';
      else
        text = sprintf('select device %d', e.device);
      end
    case 'move'
      text = ['move ' deviceText(e.device) ' to ' targetText(e)];
    case 'straight move'
      text = sprintf('straight move of %s at speed %d to %s', deviceText(e.device), ...
                     e.speed, targetText(e));
    case 'interrupt'
      text = 'interrupt (stop every move)';
    case 'unknown frame'
      text = ['unknown frame ' hexBytes(e.bytes)];
    otherwise
      text = e.meaning;
  end
end

function text = targetText(e)
  if isempty(e.steps)
    text = sprintf('? (frame too short: %s)', hexBytes(e.bytes));
  else
    text = positionText(e.um, e.steps);
  end
end

function [text, positions] = describeOutcome(e, r, positions)
  if isempty(r)
    switch e.status
      case 'no reply'
        text = 'no reply';
      case 'serial error'
        text = 'serial error (the read failed)';
      case 'no reply expected'
        if strcmp(e.meaning, 'straight move')
          text = 'no acknowledgement (progress is read, not logged)';
        else
          text = 'no reply expected';
        end
      otherwise
        text = '(nothing more in the log)';
    end
    return;
  end
  after = sprintf('after %.3f s', r.wait);
  if strcmp(e.status, 'serial error')
    text = sprintf('serial error (the read failed) %s, having read %s', after, ...
                   hexBytes(r.bytes));
    return;
  end
  expected = '';
  switch r.status
    case 'incomplete'
      if isempty(r.steps)
        text = sprintf('incomplete reply %s: %s (%d bytes)', after, hexBytes(r.bytes), ...
                       numel(r.bytes));
        return;
      end
      expected = ' (13 bytes: old firmware)';
    case 'too long'
      expected = sprintf(' (too long: %s)', hexBytes(r.bytes));
  end
  switch r.meaning
    case 'position'
      if isempty(r.steps)
        text = sprintf('reply %s %s', hexBytes(r.bytes), after);
        return;
      end
      text = sprintf('%s at %s %s', deviceText(r.device), positionText(r.um, r.steps), after);
      d = r.device;
      if ~isnan(d) && d >= 1 && d <= 4
        before = positions(d, :);
        if all(isfinite(before)) && any(abs(r.um - before) >= 0.005)
          text = [text sprintf(', moved by %+.2f %+.2f %+.2f µm', r.um - before)];
        end
        positions(d, :) = r.um;
      end
    case 'device list'
      if isempty(r.flags)
        text = sprintf('reply %s %s', hexBytes(r.bytes), after);
      else
        connected = find(r.flags ~= 0);
        if isempty(connected)
          list = 'none';
        else
          list = strtrim(sprintf('%d ', connected));
        end
        text = sprintf('connected devices: %s (count %d) %s', list, r.bytes(1), after);
      end
    case 'version'
      text = sprintf('firmware %X.%02X, device %d active %s', r.bytes(3), r.bytes(2), ...
                     r.device, after);
    case 'device selected'
      text = sprintf('device %d selected %s', r.device, after);
    otherwise
      if isequal(double(r.bytes), 13)
        text = ['acknowledged ' after];
      else
        text = sprintf('reply %s %s', hexBytes(r.bytes), after);
      end
  end
  text = [text expected];
end
