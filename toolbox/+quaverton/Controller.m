classdef Controller < handle
  % Controller  One motion controller (a unit of QuavertonMex) and its up to four devices.
  %
  %   c = quaverton.Controller(port) opens the controller on COM<port> and returns an object
  %   that closes it again when it is deleted (clear c, or the last copy goes out of scope).
  %   Every method raises an error with an identifier when something did not happen: the
  %   module's own (QuavertonMex:noSuchPort, QuavertonMex:beyondTravel, ...) or the class's
  %   (quaverton:Controller:closed, quaverton:Controller:moveTimeout, ...), with a message that
  %   says what to do. A move that raised an error was not made, or its outcome is unknown;
  %   except QuavertonMex:followerRefused: the device moved, a linked device could not follow.
  %
  %   Positions are [x y z] in micrometres. The device frame is the device's own axes; the
  %   real frame is the device frame mirrored in X for a left-handed device and turned by the
  %   device angle (see setDeviceType, setDeviceAngle, calibrateCalc).
  %
  %   Properties (read-only):
  %     Port, Handle, Firmware (e.g. 3.3), ConnectedDevices (e.g. [1 2]), ActiveDevice,
  %     StepSizes (4x2, [xy z] micrometres per microstep of each device), Online, IsOpen
  %
  %   Methods:
  %     position, realPosition, moveTo, moveBy, moveRealTo, moveRealBy, waitForMove,
  %     select, update, home, centre, stop, workPosition, setStraightLine, setDeviceType,
  %     link, unlink, linkZ, pair, unpair, setDiagonalMode, deviceAngle, setDeviceAngle,
  %     calibrateSet, calibrateGoto, calibrateCalc, calibrateClear, close, delete, disp
  %   Static: quaverton.Controller.availablePorts
  %
  %   Example, with a simulated controller on COM3:
  %     c = quaverton.Controller(3);
  %     c.moveBy(1, [100 0 0]);      % device 1, 100 um along its X
  %     c.waitForMove(1);            % until the controller reports it there, at rest
  %     c                            % port, firmware, devices and positions
  %     clear c                      % closes COM3
  %
  %   Help on one method: help quaverton.Controller.moveTo

  properties (SetAccess = private)
    Port = 0;       % port number: the controller is on COM<Port>
    Handle = 0;     % the module's handle of the unit (1 to 8); 0 once closed
    Firmware = NaN; % firmware version of the controller, e.g. 3.3
    StepSizes = repmat(0.0625, 4, 2);  % micrometres per microstep, row d = [xy z] of device d
  end

  properties (Dependent, SetAccess = private)
    ConnectedDevices  % numbers of the devices the controller has, e.g. [1 2]
    ActiveDevice      % the device the controller has selected (1 to 4)
    Online            % true while the controller answers the position poller
    IsOpen            % true until close or delete
  end

  properties (Access = private)
    Targets = NaN(4, 3);      % device-frame target of a move under way, per device
    RealTargets = NaN(4, 3);  % its real-frame position, as the module computed it
    LinkMask = NaN;           % linked devices as a bit mask as set here (0 off, NaN unknown)
    ZLinked = false;          % Z follows the leader (as set here)
    DiagonalDevice = 0;       % device whose diagonal mode is on (as set here; 0 none)
    LastMoved = 0;            % device of the last move command made here (0 none)
    Generation = 0;           % which opening of the unit under Handle this object belongs to
    LogNote = '';             % where the serial log went, when not to the usual file
  end

  properties (Constant, Access = private)
    PollS = 0.05;           % waits read the poller's cache this often
    AtRestS = 0.5;          % unchanged this long (more than two poller cycles) counts as at rest
    SelectSettleS = 0.2;    % after a select, the controller needs this before a move
    OfflineGraceS = 1.0;    % offline for this long ends a wait
    NearOriginUm = 16;      % home reached: any axis this close to 0
    HomeLimitS = 90;        % the longest home run (full travel at a slow speed)
    DefaultTimeoutS = 60;
  end

  methods
    function self = Controller(port)
      % Controller  Opens the controller on COM<port>.
      %
      %   c = quaverton.Controller(port)
      %   Raises QuavertonMex:noSuchPort (no such port), QuavertonMex:portInUse (another
      %   program holds it), QuavertonMex:noController (no controller answers on it),
      %   QuavertonMex:allSlotsTaken (eight controllers are open), ...
      %   Opening a port that this session has open already gives an object for the same
      %   unit; the unit is closed when the last such object is closed or deleted.
      if nargin < 1
        error('quaverton:Controller:badArgument', ...
              'quaverton.Controller needs the port number, e.g. quaverton.Controller(3) for COM3.');
      end
      if ~quaverton.Controller.isWholeNumber(port) || port < 1 || port > 255
        error('quaverton:Controller:badArgument', ...
              'quaverton.Controller: the port must be a whole number from 1 to 255 (3 for COM3).');
      end
      port = double(port);
      context = sprintf('quaverton.Controller(%d)', port);
      h = QuavertonMex('InitializeUnit', port);
      % Another MATLAB or Octave writes the usual log: the unit is open, its log is elsewhere.
      [id, msg] = QuavertonMex('GetLastStatus');
      if strcmp(id, 'QuavertonMex:logElsewhere')
        self.LogNote = msg;
      else
        quaverton.Controller.check(context, 'InitializeUnit', h);
      end
      self.Port = port;
      self.Handle = h;
      [~, self.Generation] = quaverton.Controller.owners(h, port, +1, 0);
      try
        self.Firmware = self.call(context, 'GetVersion') / 100;
      catch err
        self.close();
        rethrow(err);
      end
    end

    function delete(self)
      % delete  Closes the controller (when no other object of this session uses the unit).
      %
      %   delete(c), or clear c
      try
        self.close();
      catch
        % A destructor reports nothing; close itself does not fail once the unit is gone.
      end
    end

    function close(self)
      % close  Closes the controller; the object answers quaverton:Controller:closed from then on.
      %
      %   close(c), or c.close()
      %   The unit itself closes when no other object of this session opened the same port.
      if self.Handle > 0
        h = self.Handle;
        self.Handle = 0;
        % Only a unit that is still this port's: after CloseUnit or `clear QuavertonMex` the
        % handle may have gone to another port's unit, which is not this object's to close.
        if quaverton.Controller.owners(h, self.Port, -1, self.Generation) == 0 && ...
           QuavertonMex('GetUnitPort', h) == self.Port
          QuavertonMex('CloseUnit', h);
        end
      end
    end


    function v = get.IsOpen(self)
      v = self.Handle > 0 && QuavertonMex('GetUnitPort', self.Handle) == self.Port && ...
          quaverton.Controller.owners(self.Handle, self.Port, 0, self.Generation) > 0;
    end

    function v = get.ConnectedDevices(self)
      v = find(self.call('ConnectedDevices', 'GetDeviceMask') ~= 0);
    end

    function v = get.ActiveDevice(self)
      v = self.call('ActiveDevice', 'GetCurrentDevice');
    end

    function v = get.Online(self)
      v = self.call('Online', 'GetDeviceStatus') == 1;
    end


    function p = position(self, device)
      % position  Device-frame position [x y z] (um) of a device, as the poller last saw it.
      %
      %   p = c.position(device)
      %   The poller reads the active device about every 0.2 s; another device's position is
      %   where it was last seen or sent. Right after a move the target shows until the next
      %   read: use waitForMove to know that a device arrived.
      d = self.deviceArg(device, 'position');
      p = self.call(sprintf('position(%d)', d), 'GetCurrentPosition', d);
    end

    function r = realPosition(self, device)
      % realPosition  Real-frame position [x y z] (um) of a device, as the poller last saw it.
      %
      %   r = c.realPosition(device)
      d = self.deviceArg(device, 'realPosition');
      r = self.call(sprintf('realPosition(%d)', d), 'GetRealPosition', d);
    end

    function d = update(self)
      % update  Reads the active device's position from the controller now.
      %
      %   d = c.update() returns the active device; c.position(d) then shows the fresh reading.
      d = self.call('update', 'UpdateCurrentPosition');
    end


    function moveTo(self, device, target)
      % moveTo  Moves a device to [x y z] (um) in its own frame; does not wait for it.
      %
      %   c.moveTo(device, [x y z])
      %   A device that is not active is selected first. The target is rounded to whole
      %   microsteps; negative axes go to 0. Raises QuavertonMex:beyondTravel past the travel
      %   limit, QuavertonMex:notANumber for NaN or Inf, QuavertonMex:notConnected for a device
      %   the controller does not have; nothing is sent then. Then: c.waitForMove(device).
      d = self.deviceArg(device, 'moveTo');
      t = self.vectorArg(target, sprintf('moveTo(%d, ...)', d), 'target');
      self.move(sprintf('moveTo(%d, %s)', d, quaverton.Controller.arg(t)), ...
                'SetCurrentPosition', d, t);
    end

    function moveBy(self, device, delta)
      % moveBy  Moves a device by [dx dy dz] (um) in its own frame; does not wait for it.
      %
      %   c.moveBy(device, [dx dy dz])
      %   From the target of this object's last move of the device while that move is under
      %   way (not yet confirmed by waitForMove), else from where the poller last saw it.
      %   Errors as moveTo.
      d = self.deviceArg(device, 'moveBy');
      v = self.vectorArg(delta, sprintf('moveBy(%d, ...)', d), 'displacement');
      context = sprintf('moveBy(%d, %s)', d, quaverton.Controller.arg(v));
      from = self.Targets(d, :);
      if any(isnan(from))
        from = self.call(context, 'GetCurrentPosition', d);
      end
      self.move(context, 'SetCurrentPosition', d, from + v);
    end

    function moveRealTo(self, device, target)
      % moveRealTo  Moves a device to [x y z] (um) in the real frame; does not wait for it.
      %
      %   c.moveRealTo(device, [x y z])
      %   As moveTo, with the target in the real frame (see setDeviceType, setDeviceAngle).
      d = self.deviceArg(device, 'moveRealTo');
      t = self.vectorArg(target, sprintf('moveRealTo(%d, ...)', d), 'target');
      self.move(sprintf('moveRealTo(%d, %s)', d, quaverton.Controller.arg(t)), ...
                'SetRealPosition', d, t);
    end

    function moveRealBy(self, device, delta)
      % moveRealBy  Moves a device by [dx dy dz] (um) in the real frame; does not wait for it.
      %
      %   c.moveRealBy(device, [dx dy dz])
      %   From the real position of a move under way, as moveBy; errors as moveTo.
      d = self.deviceArg(device, 'moveRealBy');
      v = self.vectorArg(delta, sprintf('moveRealBy(%d, ...)', d), 'displacement');
      context = sprintf('moveRealBy(%d, %s)', d, quaverton.Controller.arg(v));
      from = self.RealTargets(d, :);
      if any(isnan(self.Targets(d, :))) || any(isnan(from))
        from = self.call(context, 'GetRealPosition', d);
      end
      self.move(context, 'SetRealPosition', d, from + v);
    end

    function p = waitForMove(self, device, timeout)
      % waitForMove  Waits until the controller reports a device at rest at its target.
      %
      %   p = c.waitForMove(device)           waits at most 60 s
      %   p = c.waitForMove(device, timeout)  at most timeout seconds
      %   Selects the device if it is not active (the poller reads only the active device),
      %   then reads its position every 50 ms until it is within one microstep of the target
      %   of this object's last move of it and has not changed for 0.5 s since a reading of the
      %   poller (a short move that never showed a change is confirmed by one reading of the
      %   controller, which takes up to a few seconds when it stops answering just then).
      %   Without such a move (e.g. after home, stop or a hand move) it waits until the
      %   device is at rest. Returns the position. Ctrl-C ends the wait (the device goes on).
      %   Raises quaverton:Controller:moveTimeout when the time passes, QuavertonMex:noReply
      %   when the controller stops answering, quaverton:Controller:linkedFollower for a linked
      %   device that is not active while linking is on (wait for the leader instead).
      d = self.deviceArg(device, 'waitForMove');
      if nargin < 3 || isempty(timeout)
        timeout = quaverton.Controller.DefaultTimeoutS;
      end
      if ~isnumeric(timeout) || ~isscalar(timeout) || ~isreal(timeout) || isnan(timeout) ...
         || timeout <= 0
        error('quaverton:Controller:badArgument', ...
              'waitForMove(%d, timeout): the timeout must be a positive number of seconds.', d);
      end
      context = sprintf('waitForMove(%d)', d);
      if self.LinkMask > 0 && bitand(self.LinkMask, bitshift(1, d - 1)) && ...
         d ~= self.LastMoved && self.call(context, 'GetCurrentDevice') ~= d
        % Selected while it travels, a follower's move would look like a hand move to the
        % poller, which would pass it on to the other members once it comes to rest. (The
        % device that was moved is the one the module selects again after its followers.)
        if self.LastMoved > 0
          instead = sprintf('Wait for the device that was moved (c.waitForMove(%d))', ...
                            self.LastMoved);
        else
          instead = 'Wait for the active device (c.waitForMove(c.ActiveDevice))';
        end
        error('quaverton:Controller:linkedFollower', ['%s: device %d is linked and not the ' ...
              'active device; selecting it now would make its travel look like a hand move. ' ...
              '%s, or c.unlink() first.'], context, d, instead);
      end
      self.selectDevice(context, d);
      target = self.Targets(d, :);
      tolerance = self.StepSizes(d, [1 1 2]) * (1 + 1e-9);
      clock = tic();
      last = self.call(context, 'GetCurrentPosition', d);
      since = 0;            % when `last` was first seen
      changed = false;      % a reading of the poller seen during this wait
      offlineSince = NaN;
      while true
        pause(quaverton.Controller.PollS);
        p = self.call(context, 'GetCurrentPosition', d);
        online = self.call(context, 'GetDeviceStatus') == 1;
        elapsed = toc(clock);
        if ~isequal(p, last)
          last = p;
          since = elapsed;
          changed = true;
        end
        there = any(isnan(target)) || all(abs(p - target) <= tolerance);
        if online && there && elapsed - since >= quaverton.Controller.AtRestS
          % Unchanged since a reading of the poller: at rest. Never changed: the cache may
          % still hold the target the module wrote, so a reading now decides.
          if changed || (self.call(context, 'UpdateCurrentPosition') == d && ...
                         isequal(self.call(context, 'GetCurrentPosition', d), p))
            self.forget(d);
            return;
          end
          self.selectDevice(context, d);
          last = self.call(context, 'GetCurrentPosition', d);
          since = toc(clock);
          changed = true;
        end
        if online
          offlineSince = NaN;
        elseif isnan(offlineSince)
          offlineSince = elapsed;
        elseif elapsed - offlineSince >= quaverton.Controller.OfflineGraceS
          error('QuavertonMex:noReply', ['%s: the controller on COM%d stopped answering ' ...
                'while device %d was last seen at %s um. Check its power and cable; the ' ...
                'device may still be moving.'], context, self.Port, d, quaverton.Controller.fmt(p));
        end
        if elapsed >= timeout
          if any(isnan(target))
            what = sprintf('was not seen at rest (unchanged for %g s)', ...
                           quaverton.Controller.AtRestS);
          else
            what = sprintf('had not come to rest at its target %s um', ...
                           quaverton.Controller.fmt(target));
          end
          error('quaverton:Controller:moveTimeout', ['%s: after %g s device %d %s; last ' ...
                'seen at %s um. Check that nothing blocks it (c.stop() stops it), or wait ' ...
                'longer: c.waitForMove(%d, seconds).'], context, timeout, d, what, ...
                quaverton.Controller.fmt(p), d);
        end
      end
    end


    function select(self, device)
      % select  Makes a device the controller's active device.
      %
      %   c.select(device)
      %   Moves select their device themselves; the position poller reads the active device.
      d = self.deviceArg(device, 'select');
      context = sprintf('select(%d)', d);
      if ~self.selectDevice(context, d)
        self.call(context, 'SetCurrentDevice', d);  % sent again all the same
      end
    end

    function home(self)
      % home  Sends the active device home.
      %
      %   c.home()   then c.waitForMove(c.ActiveDevice) waits until it is at rest there
      %   The module waits for the controller's acknowledgement, which comes at the end of the
      %   move, for at most 10 s; a longer home goes on after the call returns.
      d = self.call('home', 'GetCurrentDevice');
      self.forget(d);
      self.call('home', 'CommandHome');
    end

    function centre(self)
      % centre  Sends the active device to the centre of its travel.
      %
      %   c.centre()   waits for the acknowledgement at most 10 s, as home does
      d = self.call('centre', 'GetCurrentDevice');
      self.forget(d);
      self.call('centre', 'CommandCenter');
    end

    function stop(self)
      % stop  Interrupts the move under way.
      %
      %   c.stop()   the device stops where it is; waitForMove then waits until it is at rest
      self.forget(1:4);
      self.call('stop', 'CommandInterrupt');
    end

    function workPosition(self)
      % workPosition  Homes the active device, then sends it to the work position.
      %
      %   c.workPosition()
      %   Waits here until the device is near the origin (any axis within 16 um; at most
      %   90 s, Ctrl-C ends the wait), then sends the work position; does not wait for that.
      %   Raises quaverton:Controller:homeTimeout when the device does not get home.
      context = 'workPosition';
      d = self.call(context, 'GetCurrentDevice');
      self.forget(d);
      self.call(context, 'CommandHome');
      clock = tic();
      offlineSince = NaN;
      while true
        p = self.call(context, 'GetCurrentPosition', d);
        if any(p <= quaverton.Controller.NearOriginUm)
          break;
        end
        elapsed = toc(clock);
        if elapsed >= quaverton.Controller.HomeLimitS
          error('quaverton:Controller:homeTimeout', ['%s: device %d was not home after %g s ' ...
                '(last seen at %s um); the work position was not sent. Check that nothing ' ...
                'blocks it.'], context, d, quaverton.Controller.HomeLimitS, ...
                quaverton.Controller.fmt(p));
        end
        if self.call(context, 'GetDeviceStatus') == 1
          offlineSince = NaN;
        elseif isnan(offlineSince)
          offlineSince = elapsed;
        elseif elapsed - offlineSince >= quaverton.Controller.OfflineGraceS
          error('QuavertonMex:noReply', ['%s: the controller on COM%d stopped answering ' ...
                'while device %d went home; the work position was not sent. Check its ' ...
                'power and cable.'], context, self.Port, d);
        end
        pause(quaverton.Controller.PollS);
      end
      % Near the origin already, so the module's own home wait ends at once.
      self.call(context, 'CommandWorkPos');
    end


    function setStraightLine(self, flag, speed)
      % setStraightLine  Makes later moves straight lines (all axes together) or plain ones.
      %
      %   c.setStraightLine(true, speed)   straight-line moves at the controller's speed step
      %   c.setStraightLine(false)         plain moves again
      %   A straight move returns once the device has arrived.
      if nargin < 3
        speed = 0;
      end
      f = self.flagArg(flag, 'setStraightLine');
      if ~quaverton.Controller.isWholeNumber(speed)
        error('quaverton:Controller:badArgument', ...
              'setStraightLine(flag, speed): the speed must be a whole number.');
      end
      self.call(sprintf('setStraightLine(%d, %d)', f, speed), 'SetStraightLine', f, double(speed));
    end

    function setDeviceType(self, device, handedness, type, xyFactor, zFactor)
      % setDeviceType  Sets a device's step sizes and handedness.
      %
      %   c.setDeviceType(device, handedness, type)
      %   c.setDeviceType(device, handedness, type, xyFactor, zFactor)
      %   type 0: 0.0625 um per microstep on every axis; type 1: 0.078125 um on X and Y. The
      %   factors scale them (default 1; 0, negative or not finite count as 1). handedness -1
      %   makes a type-0 device left-handed (real X mirrored), 1 right-handed. Positions read
      %   in the new units from the next reading on.
      d = self.deviceArg(device, 'setDeviceType');
      if nargin < 5 || isempty(xyFactor)
        xyFactor = 1;
      end
      if nargin < 6 || isempty(zFactor)
        zFactor = 1;
      end
      context = sprintf('setDeviceType(%d, ...)', d);
      if ~quaverton.Controller.isWholeNumber(handedness) || ~quaverton.Controller.isWholeNumber(type)
        error('quaverton:Controller:badArgument', ...
              '%s: handedness and type must be whole numbers (handedness 1 or -1, type 0 or 1).', ...
              context);
      end
      if ~isnumeric(xyFactor) || ~isscalar(xyFactor) || ~isnumeric(zFactor) || ~isscalar(zFactor)
        error('quaverton:Controller:badArgument', '%s: the factors must be numbers.', context);
      end
      self.call(context, 'SetDeviceType', d, double(handedness), double(type), ...
                double(xyFactor), double(zFactor));
      f = quaverton.Controller.usableFactor(xyFactor);
      g = quaverton.Controller.usableFactor(zFactor);
      if type > 0
        self.StepSizes(d, :) = [0.078125 * f, 0.0625 * g];
      else
        self.StepSizes(d, :) = [0.0625 * f, 0.0625 * g];
      end
      self.forget(d);
    end

    function setDiagonalMode(self, mode, angle)
      % setDiagonalMode  Makes the active device travel along a line in one plane.
      %
      %   c.setDiagonalMode(mode, angle)   mode 'X-Z', 'Y-Z' or 'X-Y'; the angle of the line in
      %                                    degrees from the first axis towards the second
      %   c.setDiagonalMode('Off')         ends it
      %   The line passes through where the device stands now; the mode belongs to the device
      %   that is active now and takes effect while it is active.
      if nargin < 3
        angle = 0;
      end
      modes = {'X-Z', 'Y-Z', 'X-Y', 'Off'};
      k = [];
      if ischar(mode) && isrow(mode)
        k = find(strcmpi(mode, modes), 1);
      end
      if isempty(k)
        error('quaverton:Controller:badArgument', ...
              'setDiagonalMode: the mode must be ''X-Z'', ''Y-Z'', ''X-Y'' or ''Off''.');
      end
      if ~isnumeric(angle) || ~isscalar(angle) || ~isreal(angle) || ~isfinite(angle)
        error('quaverton:Controller:badArgument', ...
              'setDiagonalMode: the angle must be a finite number of degrees.');
      end
      context = sprintf('setDiagonalMode(''%s'', %g)', modes{k}, angle);
      d = self.call(context, 'GetCurrentDevice');
      self.call(context, 'SetDiagonalMode', d, modes{k}, double(angle));
      if k == 4
        if self.DiagonalDevice == d
          self.DiagonalDevice = 0;
        end
      else
        self.DiagonalDevice = d;
      end
    end


    function link(self, devices)
      % link  Links devices so that they move as one (in the real frame).
      %
      %   c.link([1 2])   devices 1 and 2: a move of one moves the other by the same real
      %                   displacement, keeping the offset they have now
      %   c.link()        every connected device
      %   c.unlink() ends it; c.linkZ(true) makes Z follow too.
      if nargin < 2 || isempty(devices)
        mask = 16;  % no device bit: the module links every connected device
        what = 'link()';
      else
        if ~isnumeric(devices) || any(devices(:) ~= fix(devices(:))) || any(devices(:) < 1) ...
           || any(devices(:) > 4)
          error('quaverton:Controller:badArgument', ...
                'link(devices): the devices must be numbers from 1 to 4, e.g. c.link([1 2]).');
        end
        mask = sum(bitshift(1, unique(double(devices(:))) - 1));
        what = sprintf('link(%s)', mat2str(unique(double(devices(:)))'));
      end
      self.call(what, 'SetLinkXY', mask);
      if mask == 16
        mask = sum(bitshift(1, self.ConnectedDevices - 1));
      end
      self.LinkMask = mask;
    end

    function unlink(self)
      % unlink  Ends linking: each device moves on its own again.
      %
      %   c.unlink()
      self.call('unlink', 'SetLinkXY', 0);
      self.LinkMask = 0;
    end

    function linkZ(self, flag)
      % linkZ  Makes Z follow the leader of a linked move too (true), or not (false).
      %
      %   c.linkZ(true), c.linkZ(false)
      f = self.flagArg(flag, 'linkZ');
      self.call(sprintf('linkZ(%d)', f), 'SetLinkZ', f);
      self.ZLinked = f ~= 0;
    end

    function pair(self, other)
      % pair  Pairs this controller (the master) with another, so that their devices link.
      %
      %   c.pair(other)   other is a quaverton.Controller; link devices on both with link
      %   c.unpair() ends it on this side; closing either controller ends it on both.
      if ~isa(other, 'quaverton.Controller') || ~isscalar(other)
        error('quaverton:Controller:badArgument', ...
              'pair(other): other must be a quaverton.Controller.');
      end
      other.ensureOpen('pair');
      self.call(sprintf('pair(COM%d)', other.Port), 'SetDualUnits', other.Handle);
    end

    function unpair(self)
      % unpair  Ends this controller's pairing (its partner keeps its side until it unpairs).
      %
      %   c.unpair()
      self.call('unpair', 'SetDualUnits', 0);
    end


    function a = deviceAngle(self, device)
      % deviceAngle  The device angle in degrees: how far its axes are turned against real X.
      %
      %   a = c.deviceAngle(device)
      d = self.deviceArg(device, 'deviceAngle');
      a = self.call(sprintf('deviceAngle(%d)', d), 'GetDeviceAngle', d);
    end

    function setDeviceAngle(self, device, angle)
      % setDeviceAngle  Sets the device angle in degrees.
      %
      %   c.setDeviceAngle(device, angle)
      d = self.deviceArg(device, 'setDeviceAngle');
      if ~isnumeric(angle) || ~isscalar(angle) || ~isreal(angle) || ~isfinite(angle)
        error('quaverton:Controller:badArgument', ...
              'setDeviceAngle(%d, angle): the angle must be a finite number of degrees.', d);
      end
      self.call(sprintf('setDeviceAngle(%d, %g)', d, angle), 'SetDeviceAngle', d, double(angle));
      self.forget(d);
    end

    function calibrateSet(self, point)
      % calibrateSet  Stores where every device stands as calibration point 1, 2 or 3.
      %
      %   c.calibrateSet(point)
      %   Point 1, then move every device along what should be real X, point 2, then
      %   c.calibrateCalc(). Storing a point switches linking off (c.link again afterwards).
      p = self.pointArg(point, 'calibrateSet');
      self.call(sprintf('calibrateSet(%d)', p), 'CalibrateSet', p);
      self.LinkMask = 0;
    end

    function calibrateGoto(self, point)
      % calibrateGoto  Drives every connected device back to its position of a stored point.
      %
      %   c.calibrateGoto(point)   then c.waitForMove(d) for each device d (unlink first:
      %                            a linked device that is not active is not waited for)
      p = self.pointArg(point, 'calibrateGoto');
      self.forget(1:4);
      self.call(sprintf('calibrateGoto(%d)', p), 'CalibrateGoto', p);
    end

    function calibrateCalc(self, other)
      % calibrateCalc  Computes the device angles from calibration points 1 and 2.
      %
      %   c.calibrateCalc()        this controller's devices (a pairing ends first)
      %   c.calibrateCalc(other)   also those of the paired controller other
      if nargin < 2
        self.call('calibrateCalc', 'CalibrateCalc');
      else
        if ~isa(other, 'quaverton.Controller') || ~isscalar(other)
          error('quaverton:Controller:badArgument', ...
                'calibrateCalc(other): other must be a quaverton.Controller.');
        end
        other.ensureOpen('calibrateCalc');
        self.call(sprintf('calibrateCalc(COM%d)', other.Port), 'CalibrateCalc', other.Handle);
      end
      self.forget(1:4);
    end

    function calibrateClear(self)
      % calibrateClear  Forgets every calibration point; switches linking off.
      %
      %   c.calibrateClear()
      self.call('calibrateClear', 'CalibrateClear');
      self.LinkMask = 0;
    end


    function disp(self)
      % disp  Shows the controller's state: port, handle, firmware, devices and positions.
      %
      %   disp(c), or c without a semicolon
      if numel(self) ~= 1
        fprintf('  %s array of quaverton.Controller\n', mat2str(size(self)));
        return;
      end
      if ~self.IsOpen
        fprintf('  quaverton.Controller on COM%d: closed\n', self.Port);
        return;
      end
      try
        online = QuavertonMex('GetDeviceStatus', self.Handle);
        mask = QuavertonMex('GetDeviceMask', self.Handle);
        active = QuavertonMex('GetCurrentDevice', self.Handle);
        states = {'offline', 'online'};
        fprintf('  quaverton.Controller on COM%d (handle %d), firmware %.2f, %s\n', ...
                self.Port, self.Handle, self.Firmware, states{(online == 1) + 1});
        for d = find(mask ~= 0)
          mark = '       ';
          if d == active
            mark = ' active';
          end
          fprintf('    device %d%s  at %s um, real %s um\n', d, mark, ...
                  quaverton.Controller.fmt(QuavertonMex('GetCurrentPosition', self.Handle, d)), ...
                  quaverton.Controller.fmt(QuavertonMex('GetRealPosition', self.Handle, d)));
        end
        if ~any(mask)
          fprintf('    no devices connected\n');
        end
        if isnan(self.LinkMask)
          fprintf('    linking: not set here\n');
        elseif self.LinkMask == 0
          fprintf('    linking: off\n');
        else
          z = '';
          if self.ZLinked
            z = ', Z too';
          end
          fprintf('    linking: devices %s%s\n', ...
                  mat2str(find(bitand(self.LinkMask, [1 2 4 8]))), z);
        end
        if ~isempty(self.LogNote)
          fprintf('    %s\n', self.LogNote);
        end
      catch err
        fprintf('  quaverton.Controller on COM%d (handle %d): %s\n', self.Port, self.Handle, ...
                err.message);
      end
    end
  end

  methods (Static)
    function [free, inUse] = availablePorts()
      % availablePorts  Port numbers with a port behind them: free ones and ones in use.
      %
      %   [free, inUse] = quaverton.Controller.availablePorts()
      %   free: ports that can be opened now; inUse: ports another program (or an open
      %   controller of this session) holds. Opening a port for a moment raises its DTR line.
      [count, list] = QuavertonMex('GetAvailablePorts');
      quaverton.Controller.check('availablePorts', 'GetAvailablePorts', count);
      free = list(list > 0);
      inUse = -list(list < 0);
    end
  end

  methods (Access = private)
    function varargout = call(self, context, command, varargin)
      % One command of this unit: the handle goes first; the status is checked afterwards.
      self.ensureOpen(context);
      [varargout{1:max(1, nargout)}] = QuavertonMex(command, self.Handle, varargin{:});
      quaverton.Controller.check(context, command, varargout{1});
    end

    function ensureOpen(self, context)
      % The handle must still name this port's unit: CloseUnit, or `clear QuavertonMex` (which
      % closes every unit), frees it for whichever port is opened next.
      if ~self.IsOpen
        error('quaverton:Controller:closed', ['%s: the controller on COM%d was closed (by ' ...
              'close, CloseUnit or clear QuavertonMex). Open it again: ' ...
              'c = quaverton.Controller(%d).'], context, self.Port, self.Port);
      end
    end

    function move(self, context, command, d, t)
      % Selects a device that is not active before its move, and moves it. The device-frame
      % target the module sends is kept for waitForMove and moveBy.
      if self.selectDevice(context, d)
        pause(quaverton.Controller.SelectSettleS);
      end
      self.ensureOpen(context);
      answer = QuavertonMex(command, self.Handle, d, t(1), t(2), t(3));
      [id, msg] = QuavertonMex('GetLastStatus');
      if answer ~= 0
        quaverton.Controller.raise(context, command, answer, id, msg);
      end
      self.LastMoved = d;
      % The move was made; a linked follower that stayed is reported below, once the targets of
      % what did move are kept. Right after the call the cache holds what was sent, until the
      % poller's next reading.
      sent = QuavertonMex('GetCurrentPosition', self.Handle, d);
      self.RealTargets(d, :) = QuavertonMex('GetRealPosition', self.Handle, d);
      if strcmp(command, 'SetCurrentPosition') && self.DiagonalDevice ~= d
        % Whole microsteps, halves up, negative axes at 0, as the module sends them.
        step = self.StepSizes(d, [1 1 2]);
        sent = floor(max(t, 0) ./ step + 0.5) .* step;
      end
      self.Targets(d, :) = sent;
      % Linked followers were sent their targets too; the poller does not read them.
      if self.LinkMask > 0 && bitand(self.LinkMask, bitshift(1, d - 1))
        for f = find(bitand(self.LinkMask, [1 2 4 8]))
          if f ~= d
            self.Targets(f, :) = QuavertonMex('GetCurrentPosition', self.Handle, f);
            self.RealTargets(f, :) = QuavertonMex('GetRealPosition', self.Handle, f);
          end
        end
      end
      quaverton.Controller.raise(context, command, answer, id, msg);
    end

    function selected = selectDevice(self, context, d)
      % Selects device d unless it is active; true when it sent the select. A device the
      % controller does not have is not selected: the controller would keep its own selection.
      selected = false;
      if self.call(context, 'GetCurrentDevice') == d
        return;
      end
      mask = self.call(context, 'GetDeviceMask');
      if mask(d) == 0
        error('QuavertonMex:notConnected', ['%s: device %d is not connected to the controller ' ...
              'on COM%d (connected: %s); nothing was sent.'], context, d, self.Port, ...
              mat2str(find(mask ~= 0)));
      end
      self.call(context, 'SetCurrentDevice', d);
      selected = true;
    end

    function forget(self, devices)
      self.Targets(devices, :) = NaN;
      self.RealTargets(devices, :) = NaN;
    end

    function d = deviceArg(self, device, context)
      self.ensureOpen(context);
      if ~quaverton.Controller.isWholeNumber(device) || device < 1 || device > 4
        error('quaverton:Controller:badArgument', ...
              '%s: the device must be a number from 1 to 4.', context);
      end
      d = double(device);
    end

    function v = vectorArg(~, value, context, what)
      if ~(isnumeric(value) || islogical(value)) || ~isreal(value) || numel(value) ~= 3
        error('quaverton:Controller:badArgument', ...
              '%s: the %s must be three numbers [x y z] in micrometres.', context, what);
      end
      v = double(value(:)');
    end

    function f = flagArg(~, flag, context)
      if ~(isnumeric(flag) || islogical(flag)) || ~isscalar(flag) || ~isreal(flag) || isnan(flag)
        error('quaverton:Controller:badArgument', '%s: the flag must be true or false.', context);
      end
      f = double(flag ~= 0);
    end

    function p = pointArg(~, point, context)
      if ~quaverton.Controller.isWholeNumber(point) || point < 1 || point > 3
        error('quaverton:Controller:badArgument', '%s: the point must be 1, 2 or 3.', context);
      end
      p = double(point);
    end
  end

  methods (Static, Access = private)
    function check(context, command, answer)
      % Raises the status of the module call just made, if it went wrong.
      try
        [id, msg] = QuavertonMex('GetLastStatus');
      catch
        id = '';  % a module without the status channel
        msg = '';
      end
      quaverton.Controller.raise(context, command, answer, id, msg);
    end

    function raise(context, command, answer, id, msg)
      % Raises the status id/msg of a module call, or what its answer alone says.
      if ~ischar(id)
        id = '';
      end
      if isempty(id)
        [id, msg] = quaverton.Controller.statusFromAnswer(command, answer);
      end
      if ~isempty(id)
        error(id, '%s: %s', context, msg);
      end
    end

    function [id, msg] = statusFromAnswer(command, answer)
      % What an answer alone says, for a call whose status is empty.
      id = '';
      msg = '';
      if ~isnumeric(answer) || ~isscalar(answer)
        if strcmp(command, 'GetCurrentPosition') && isequal(answer, [-1 -1 -1])
          id = 'QuavertonMex:noSuchUnit';
          msg = 'the unit is not open (was the module cleared?). Open the controller again.';
        end
        return;
      end
      switch command
        case 'InitializeUnit'
          if answer >= 1 && answer <= 8
            return;
          end
          switch answer
            case 2
              id = 'QuavertonMex:noSuchPort';
              msg = 'there is no such port; quaverton.Controller.availablePorts() lists the ports.';
            case 5
              id = 'QuavertonMex:portInUse';
              msg = 'the port is in use by another program (or not permitted); close that first.';
            case 0
              id = 'QuavertonMex:allSlotsTaken';
              msg = 'eight controllers are open; close one first.';
            case -1
              id = 'QuavertonMex:noController';
              msg = 'no controller answered on the port; check its power and cable.';
            otherwise
              id = 'QuavertonMex:openFailed';
              msg = sprintf('the port could not be opened (error %d).', answer);
          end
        case {'GetDeviceAngle', 'GetAvailablePorts'}
          % Not result codes.
        otherwise
          if answer == -999
            id = 'QuavertonMex:unknownCommand';
            msg = sprintf('the module has no command %s; it may be older than this class.', command);
          elseif answer == -1
            id = 'QuavertonMex:refused';
            msg = sprintf('the module refused %s; nothing was sent.', command);
          end
          % Home, centre and the work position answer 0 whenever their move outlasts the
          % module's 10 s wait for the acknowledgement, which the controller sends at the end of
          % the move: that is no failure. A controller that stopped answering shows in the
          % poller's state (Online), which waitForMove and workPosition watch.
      end
    end

    function [n, generation] = owners(handle, port, change, generation)
      % Objects of this session per handle: the same port gives the same handle, and the unit
      % must stay open while any of them uses it. Each opening of a unit under a handle is a
      % generation: a handle that another port took, or whose objects were all closed, starts a
      % new one, and objects of an older generation (their unit went with CloseUnit or clear
      % QuavertonMex) count no more. change +1 registers an object and returns its generation;
      % -1 and 0 return the count after the change, or -1 for an object of an older generation.
      persistent counts ports generations
      if isempty(counts)
        counts = zeros(1, 8);
        ports = zeros(1, 8);
        generations = zeros(1, 8);
      end
      if change > 0
        if ports(handle) ~= port || counts(handle) == 0
          ports(handle) = port;
          counts(handle) = 0;
          generations(handle) = generations(handle) + 1;
        end
        counts(handle) = counts(handle) + 1;
        n = counts(handle);
        generation = generations(handle);
        return;
      end
      if ports(handle) ~= port || generations(handle) ~= generation
        n = -1;
        return;
      end
      counts(handle) = max(0, counts(handle) + change);
      n = counts(handle);
    end

    function ok = isWholeNumber(x)
      ok = isnumeric(x) && isscalar(x) && isreal(x) && isfinite(x) && x == fix(x);
    end

    function f = usableFactor(f)
      f = double(f);
      if ~isfinite(f) || f <= 0
        f = 1;
      end
    end

    function s = fmt(v)
      s = sprintf('[%.2f %.2f %.2f]', v(1), v(2), v(3));
    end

    function s = arg(v)
      s = sprintf('[%g %g %g]', v(1), v(2), v(3));
    end
  end
end
