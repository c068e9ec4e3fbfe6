classdef Controller < handle
  % Controller  One motion controller (a unit of QuavertonMex) and its up to four devices.
  %
  %   c = quaverton.Controller(port) opens the controller on COM<port> (port 3 or 'COM3') and
  %   returns an object that closes it again when it is deleted (clear c, or the last copy goes
  %   out of scope). Every method raises an error with an identifier when something did not
  %   happen: the module's own (QuavertonMex:noSuchPort, QuavertonMex:beyondTravel, ...) or the
  %   class's (quaverton:Controller:closed, quaverton:Controller:moveTimeout, ...), with a
  %   message that says what to do. A move that raised an error was not made, or its outcome is
  %   unknown; except QuavertonMex:followerRefused: the device moved, a linked device could not
  %   follow.
  %
  %   The rules of motion are the module's, the same for every program that drives it: where a
  %   relative move starts, when a wait is over, the step sizes and the travel limit, linking
  %   and diagonal mode. The class checks its arguments, waits in M-code where a wait must stay
  %   interruptible, and puts what the module says in its own words.
  %
  %   Positions are [x y z] in micrometres. position and realPosition are what the controller
  %   last reported (its position poller reads the active device several times a second, so
  %   another device's reading is as old as its last selection); readPosition reads any
  %   device now; target is where a device was last sent. The device frame is the device's own
  %   axes; the real frame is the device frame mirrored in X for a left-handed device and
  %   turned by the device angle (see setDeviceType, setDeviceAngle, calibrateCalc).
  %
  %   Properties (read-only):
  %     Port, Handle, Firmware (e.g. 3.3), ConnectedDevices (e.g. [1 2]), ActiveDevice,
  %     StepSizes (4x2, [xy z] micrometres per microstep of each device, 0 for a device the
  %     controller does not have), Online, IsOpen
  %
  %   Methods:
  %     position, realPosition, readPosition, target, update, moveTo, moveBy, moveRealTo,
  %     moveRealBy, waitForMove, select, home, centre, stop, workPosition, setStraightLine,
  %     setDeviceType, setDiagonalMode, link, unlink, linkZ, pair, unpair, deviceAngle,
  %     setDeviceAngle, setLimits, limits, clearLimits, calibrateSet, calibrateGoto,
  %     calibrateCalc, calibrateClear, close, delete, disp
  %   Static: quaverton.Controller.availablePorts
  %
  %   close(c) closes the controller; the object then answers quaverton:Controller:closed.
  %   delete(c), or clear c, does the same when no other object of this session uses the unit
  %   (two objects of one port share it; the last one closes it).
  %
  %   Notices: what the module sees on its own between the commands (a hand took a device
  %   outside its safe box, the controller was identified again after a silence, a hand move
  %   was passed on to the linked devices or held back) is shown as a warning once, after the
  %   next command method of an object of the unit (the reads position, realPosition and the
  %   properties show none). Never as an error, and never as the outcome of that method. The
  %   warning's identifier is quaverton:Controller:notice: followed by the last part of the
  %   module's identifier: quaverton:Controller:notice:outsideLimits, :identifiedAgain,
  %   :handMovePassedOn, :handMoveHeld. warning('off', id) silences one kind;
  %   [msg, id] = lastwarn() reads the last one.
  %
  %   Blocking: a MEX call cannot be interrupted with Ctrl-C, so each method's help says how
  %   long it can keep MATLAB waiting. waitForMove and workPosition wait in M-code, where
  %   Ctrl-C ends them (the device goes on; c.stop() stops it); both can show the distance
  %   left as they wait (the 'Progress' option).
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
  end

  properties (Dependent, SetAccess = private)
    ConnectedDevices  % numbers of the devices the controller has, e.g. [1 2]
    ActiveDevice      % the device the controller has selected (1 to 4)
    StepSizes         % micrometres per microstep, row d = [xy z] of device d (the module's)
    Online            % true while the controller answers the position poller
    IsOpen            % true until close or delete
  end

  properties (Access = private)
    StoredPoints = false(1, 3);   % calibration points stored through this object
    Opening = [0 0 0];        % [handle port generation]: which opening of the unit this object
                              % belongs to (handle 0 once closed), for the open check of a call
    LogNote = '';             % where the serial log went, when not to the usual file, or why none
  end

  properties (Constant, Hidden)
    % Timings of the class (its functions in quaverton.internal read them too).
    PollS = 0.05;           % a wait asks the module for its verdict this often
    SelectSettleS = 0.2;    % after a select's reply, the controller needs this before a move
    StaleS = 1.0;           % a reading older than this (several poll cycles) is stale
    HomeLimitS = 90;        % workPosition's wait for home, as long as the module's own
    DefaultTimeoutS = 60;
  end
  methods
    function self = Controller(port)
      % Controller  Opens the controller on COM<port>.
      %
      %   c = quaverton.Controller(port)     port 3, '3' or 'COM3'
      %   Raises QuavertonMex:noSuchPort (no such port), quaverton:Controller:notSerialPort
      %   (the port's link leads to something that is no serial device), QuavertonMex:portInUse
      %   (another program holds it), QuavertonMex:noController (no controller answers on it),
      %   QuavertonMex:allSlotsTaken (eight controllers are open),
      %   quaverton:Controller:noModule (the QuavertonMex module is not on the path).
      %   Opening a port that this session has open already gives an object for the same
      %   unit; the unit is closed when the last such object is closed or deleted.
      %   Blocks while the module identifies the controller: about 1 s, up to about 10 s
      %   when nothing answers on the port.
      if nargin < 1
        error('quaverton:Controller:badArgument', ...
              'quaverton.Controller needs the port number, e.g. quaverton.Controller(3) for COM3.');
      end
      port = quaverton.internal.portArg(port);
      quaverton.internal.requireModule(sprintf('quaverton.Controller(%d)', port));
      context = sprintf('quaverton.Controller(%d)', port);
      % A unit that was not open before this call is a new opening, even under a handle and
      % port that an object from before `clear QuavertonMex` still names.
      fresh = true;
      for k = 1:8
        if QuavertonMex('GetUnitPort', k) == port
          fresh = false;
        end
      end
      h = QuavertonMex('InitializeUnit', port);
      [id, msg] = QuavertonMex('GetLastStatus');
      % Another MATLAB or Octave writes the usual log, or no log could be opened at all: the
      % unit is open either way, and the display says where its log went, or why there is none.
      if any(strcmp(id, {'QuavertonMex:logElsewhere', 'QuavertonMex:noLog'}))
        self.LogNote = msg;
        id = '';
        msg = '';
      end
      if strcmp(id, 'QuavertonMex:noSuchPort') && quaverton.internal.portLeadsSomewhere(port)
        error('quaverton:Controller:notSerialPort', ['%s: COM%d leads to %s, which is not a ' ...
              'serial port. Link COM%d in the port folder to the serial device of the ' ...
              'controller (see docs/setup.md).'], context, port, ...
                  quaverton.internal.portLinkTarget(port), port);
      end
      quaverton.internal.raise(context, 'InitializeUnit', h, id, msg);
      self.Port = port;
      self.Handle = h;
      [~, generation] = quaverton.internal.owners(h, 0, +1, port, fresh);
      self.Opening = [h port generation];
      try
        self.Firmware = quaverton.internal.unitCall(self, context, 'GetVersion') / 100;
      catch err
        self.close();
        rethrow(err);
      end
    end

    function delete(self)
      % delete  Closes the controller (when no other object of this session uses the unit).
      %
      %   delete(c), or clear c
      %   (Octave's help for delete names its own function: this text is also in
      %   help quaverton.Controller.)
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
      %   (Octave's help for close names its own function: this text is also in
      %   help quaverton.Controller.) Blocks while the poller stops: at most a few seconds.
      if self.Handle > 0
        h = self.Handle;
        self.Handle = 0;
        generation = self.Opening(3);
        self.Opening(1) = 0;
        % Only a unit that is still this port's: after CloseUnit or `clear QuavertonMex` the
        % handle may have gone to another port's unit, which is not this object's to close.
        if quaverton.internal.owners(h, generation, -1, self.Port) == 0 && ...
           QuavertonMex('GetUnitPort', h) == self.Port
          QuavertonMex('CloseUnit', h);
        end
      end
    end


    % The reads (these properties, position and realPosition) are what a live view calls many
    % times a second, so each costs little more than the module's own call. The open check is
    % made once and written out in each (a local function call costs about as much as the
    % module's): the generation from QuavertonControllerOpenings, owners' copy of its table in
    % a global (which costs next to nothing to read), and the port as the query's last
    % argument, so that a handle gone to another unit answers as no unit. The status is asked
    % for only after an answer that a failure gives. Anything out of the ordinary (a closed
    % object, an answer a failure gives, the openings cleared by clear global) takes the long
    % way, with the checks and errors of the other methods.

    function v = get.IsOpen(self)
      global QuavertonControllerOpenings
      k = self.Opening;
      h = k(1);
      try
        v = QuavertonMex('GetUnitPort', h) == k(2) && QuavertonControllerOpenings(h) == k(3);
      catch
        v = false;
      end
      v = v || quaverton.internal.isOpening(k);
    end

    function v = get.ConnectedDevices(self)
      % As the module identified the controller last (a controller that restarted with other
      % devices shows its new set once the module has identified it again).
      global QuavertonControllerOpenings
      k = self.Opening;
      h = k(1);
      v = [];
      try
        if QuavertonControllerOpenings(h) == k(3)
          state = QuavertonMex('GetUnitState', h, k(2));
          % The devices as the controller has them now: a controller that was restarted is
          % identified again, perhaps with other devices.
          if state(3) >= 0
            v = find(state(3:6) ~= 0);
          end
        end
      catch
      end
      if isempty(v)  % none connected, or the long way
        v = find(QuavertonMex('GetDeviceMask', quaverton.internal.openHandle(k, ...
            'ConnectedDevices')));
        if isempty(v)  % no unit gives [0 0 0 0] too
          quaverton.internal.check('ConnectedDevices', 'GetDeviceMask', [0 0 0 0]);
        end
      end
    end

    function v = get.ActiveDevice(self)
      global QuavertonControllerOpenings
      k = self.Opening;
      h = k(1);
      v = -1;
      try
        if QuavertonControllerOpenings(h) == k(3)
          state = QuavertonMex('GetUnitState', h, k(2));
          if state(3) >= 0
            v = state(2);
          end
        end
      catch
      end
      if v < 0
        v = QuavertonMex('GetCurrentDevice', quaverton.internal.openHandle(k, 'ActiveDevice'));
        if v < 0
          quaverton.internal.check('ActiveDevice', 'GetCurrentDevice', v);
        end
      end
    end

    function v = get.Online(self)
      global QuavertonControllerOpenings
      k = self.Opening;
      h = k(1);
      v = -1;
      try
        if QuavertonControllerOpenings(h) == k(3)
          state = QuavertonMex('GetUnitState', h, k(2));
          if state(3) >= 0
            v = state(1);
          end
        end
      catch
      end
      if v < 0
        v = QuavertonMex('GetDeviceStatus', quaverton.internal.openHandle(k, 'Online'));
        if v < 0
          quaverton.internal.check('Online', 'GetDeviceStatus', v);
        end
      end
      v = v == 1;
    end

    function v = get.StepSizes(self)
      % As the module has them: SetDeviceType sets them, and a device the controller does not
      % have has none (0). GetDeviceSettings takes no port: the open check comes first.
      global QuavertonControllerOpenings
      k = self.Opening;
      h = k(1);
      try
        if QuavertonMex('GetUnitPort', h) == k(2) && QuavertonControllerOpenings(h) == k(3)
          a = QuavertonMex('GetDeviceSettings', h, 1);
          b = QuavertonMex('GetDeviceSettings', h, 2);
          c = QuavertonMex('GetDeviceSettings', h, 3);
          d = QuavertonMex('GetDeviceSettings', h, 4);
          v = [a(1:2); b(1:2); c(1:2); d(1:2)];
          return;
        end
      catch
      end
      h = quaverton.internal.openHandle(k, 'StepSizes');
      v = zeros(4, 2);
      for d = 1:4
        s = QuavertonMex('GetDeviceSettings', h, d);
        v(d, :) = s(1:2);
      end
    end


    function [p, age] = position(self, device)
      % position  Device-frame position [x y z] (um) of a device as the controller last reported it.
      %
      %   p = c.position(device)
      %   p = c.position()          the active device
      %   [p, age] = c.position(device) also gives the age of that reading in seconds.
      %   Never a target: right after a move it shows the last reading from before the
      %   device set off, until the poller reads it again (c.target(device) is where it was
      %   sent). The poller reads the active device several times a second; another device's
      %   reading is as old as its last time as the active device. NaN for a device never
      %   read. Answers at once.
      global QuavertonControllerOpenings
      k = self.Opening;
      h = k(1);
      try
        % c.position(1): a device 1 to 4 as a double (complex and sparse numbers are no
        % number to the module: all -1); no device given raises here.
        if isfloat(device) && isscalar(device) && ...
           (device == 1 || device == 2 || device == 3 || device == 4) && ...
           QuavertonControllerOpenings(h) == k(3)
          m = QuavertonMex('GetMeasuredPosition', h, device, k(2));
          if m(8) >= 0
            p = m(1:3);
            age = m(7);
            return;
          end
        end
      catch
      end
      if nargin < 2
        device = [];
      end
      m = quaverton.internal.lastReading(k, device, 'position');
      p = m(1:3);
      age = m(7);
    end

    function [r, age] = realPosition(self, device)
      % realPosition  Real-frame position [x y z] (um) of a device as the controller last reported it.
      %
      %   r = c.realPosition(device)
      %   r = c.realPosition()      the active device
      %   [r, age] = c.realPosition(device) also gives the age of that reading in seconds.
      %   The real frame as it stood at that reading (after setDeviceType or setDeviceAngle,
      %   the next reading shows the new one); as position, never a target.
      global QuavertonControllerOpenings
      k = self.Opening;
      h = k(1);
      try
        % As in position.
        if isfloat(device) && isscalar(device) && ...
           (device == 1 || device == 2 || device == 3 || device == 4) && ...
           QuavertonControllerOpenings(h) == k(3)
          m = QuavertonMex('GetMeasuredPosition', h, device, k(2));
          if m(8) >= 0
            r = m(4:6);
            age = m(7);
            return;
          end
        end
      catch
      end
      if nargin < 2
        device = [];
      end
      m = quaverton.internal.lastReading(k, device, 'realPosition');
      r = m(4:6);
      age = m(7);
    end


    function [t, r, phase] = target(self, device)
      % target  Where a device was last sent: [x y z] (um) in the device frame.
      %
      %   t = c.target(device)
      %   [t, r] = c.target(device)          also the real-frame target
      %   [t, r, phase] = c.target(device)   and where that travel stands: 'on its way',
      %                                      'there', 'stopped short' (a stall or a hand), or
      %                                      '' when there is no target
      %   The target of the last move the module sent the device (rounded to whole microsteps
      %   as it was sent), by any object, by a linked move of another device (a follower's
      %   target) or by calibrateGoto, and where that travel stands, as the module keeps them;
      %   NaN when there is none, or when a later command sent the device where the controller
      %   chooses (home, centre, work position) or stopped it. The real target is that target
      %   in the device's real frame as it stands now. Answers at once; whether the device got
      %   there: c.waitForMove(device).
      if nargin < 2
        device = [];
      end
      d = quaverton.internal.deviceOrActive(self, device, 'target');
      [t, r, phase] = sentTarget(self, 'target', d);
    end

    function [p, r] = readPosition(self, device)
      % readPosition  Reads a device's position from the controller now, active or not.
      %
      %   p = c.readPosition(device)        [x y z] (um) in the device frame
      %   [p, r] = c.readPosition(device)   also the real frame
      %   The module selects the device, reads it and selects the active device again, with
      %   its poller held back: nothing sees the selection change, nothing is moved or passed
      %   on to linked devices, and c.position(device) shows the reading from then on.
      %   Blocks about 1.05 s (measured) for a device that is not active (the poller's query
      %   under way, two selects and their 200 ms settles, one position query), about 0.3 s
      %   for the active one; a device on its way that does not read at its target is read
      %   again until its travel is judged, at most 1.2 s more. A controller that does not
      %   answer gives QuavertonMex:noReply, nothing read: after about 4.3 s when it stops
      %   answering just then (4.27 s measured: the poller's query under way, then the
      %   reading's own), 2.1 s once it is offline.
      d = quaverton.internal.deviceArg(self, device, 'readPosition');
      m = quaverton.internal.freshRow(self, sprintf('readPosition(%d)', d), d);
      p = m(1:3);
      r = m(4:6);
    end

    function d = update(self)
      % update  Reads the active device's position from the controller now.
      %
      %   d = c.update() returns the active device; c.position(d) then shows the fresh reading.
      %   Blocks for one position query: about 0.15 s (measured). A controller that does not
      %   answer gives QuavertonMex:noReply: after up to about 8.6 s when it stops answering just
      %   then (8.57 s measured: the poller's query under way, then the module's queries and its
      %   try to identify the controller again), 6.4 s once it is offline.
      d = quaverton.internal.unitCall(self, 'update', 'UpdateCurrentPosition');
    end


    function moveTo(self, device, target)
      % moveTo  Moves a device to [x y z] (um) in its own frame; does not wait for its arrival.
      %
      %   c.moveTo(device, [x y z])
      %   A device that is not active is selected first (the move goes 0.2 s after the
      %   controller's reply to the select). The module rounds the target to whole microsteps.
      %   Refused before anything is sent: quaverton:Controller:negativeTarget for an axis
      %   below 0, QuavertonMex:notANumber for NaN or Inf, QuavertonMex:notConnected for a
      %   device the controller does not have, quaverton:Controller:offline while the controller
      %   does not answer. Refused by the module, nothing moved: QuavertonMex:beyondTravel past
      %   the travel limit (400000 microsteps: 25000 um at the step size of 0.0625 um; a device
      %   that was not active has been selected), QuavertonMex:outsideLimits outside the
      %   device's safe box, QuavertonMex:lineDown when the line failed as the move was
      %   written. QuavertonMex:offline: the controller stopped answering just as the move went
      %   out; whether it moved is not known. Then: c.waitForMove(device).
      %   Does not wait for the arrival, but blocks until the controller acknowledges the
      %   move, which it does at the end of the move, for at most the module's 2 s wait after
      %   the poller's query under way: a short move returns when it ends (0.3 s measured for
      %   10 um), a long one after about 2.3 s (measured, 9900 um) and travels on. A select
      %   first adds about 0.3 s; a linked move waits for each device's acknowledgement in
      %   turn (1.5 s measured for two devices and 10 um; up to about 2.3 s more per linked
      %   device for long moves). When the controller stops answering just as the move is
      %   sent, up to about 8.7 s (8.70 s measured: the poller's unanswered queries, then the
      %   move's 2 s) and QuavertonMex:offline; for a device that is not active the select goes
      %   unanswered first: QuavertonMex:noReply after up to about 6.5 s (6.44 s measured),
      %   nothing moved.
      d = quaverton.internal.deviceArg(self, device, 'moveTo');
      context = sprintf('moveTo(%d, ...)', d);
      t = quaverton.internal.vectorArg(target, context, 'target');
      context = sprintf('moveTo(%d, %s)', d, quaverton.internal.fmtArg(t));
      quaverton.internal.checkFinite(context, t);
      if any(t < 0)
        error('quaverton:Controller:negativeTarget', ['%s: the target is below 0 on %s; the ' ...
              'travel runs from 0 up. Nothing was sent.'], context, ...
                  quaverton.internal.axisNames(t < 0));
      end
      self.requireOnline(context);
      quaverton.internal.selectSettled(self, context, d);
      quaverton.internal.unitCall(self, context, 'SetCurrentPosition', d, t(1), t(2), t(3));
    end

    function moveBy(self, device, delta)
      % moveBy  Moves a device by [dx dy dz] (um) in its own frame; does not wait for it.
      %
      %   c.moveBy(device, [dx dy dz])
      %   From where the device is, as the module judges it: the target of its last move while
      %   the readings show that move on its way (a move acknowledged and not read since, or
      %   the device read travelling on towards it), otherwise a reading taken for the call
      %   (after it arrived, stopped short or was moved by hand, after setDeviceType,
      %   setDeviceAngle or calibrateCalc, after a reconnect). Two moveBy in a row therefore
      %   add up. A device read part of the way and standing still is waited for until the
      %   module judges its travel (still on its way, or stopped short). A device that is not
      %   active is selected (and stays the active device). Refused, nothing sent:
      %   quaverton:Controller:negativeTarget when the target would be below 0 on an axis,
      %   quaverton:Controller:noReading when no reading told where the device starts within
      %   5 s, QuavertonMex:noReply when the controller stopped answering (for 1 s) meanwhile,
      %   quaverton:Controller:offline while it does not answer, and as moveTo.
      %   Blocks for the module's waits for the start, at most 5 s in all (mostly 0.1 to
      %   0.5 s; a select or reading left unanswered adds its 2 s), then as moveTo: 0.6 s in all
      %   for a short move of the active device, 0.76 s for one that is not active, 2.45 s for
      %   9900 um (measured). When the controller stops answering just then,
      %   QuavertonMex:noReply after up to about 3.1 s for the active device (3.13 s measured),
      %   6.5 s for one that is not active (6.45 s measured: its select went unanswered).
      d = quaverton.internal.deviceArg(self, device, 'moveBy');
      context = sprintf('moveBy(%d, ...)', d);
      v = quaverton.internal.vectorArg(delta, context, 'displacement');
      context = sprintf('moveBy(%d, %s)', d, quaverton.internal.fmtArg(v));
      quaverton.internal.checkFinite(context, v, 'displacement');
      self.requireOnline(context);
      quaverton.internal.unitCall(self, context, 'SetCurrentPositionBy', d, v(1), v(2), v(3));
    end

    function moveRealTo(self, device, target)
      % moveRealTo  Moves a device to [x y z] (um) in the real frame; does not wait for it.
      %
      %   c.moveRealTo(device, [x y z])
      %   As moveTo, with the target in the real frame (see setDeviceType, setDeviceAngle). The
      %   module turns it into the device frame; an axis that comes out below 0 there is sent
      %   as 0. Errors (except negativeTarget) and blocking as moveTo.
      d = quaverton.internal.deviceArg(self, device, 'moveRealTo');
      context = sprintf('moveRealTo(%d, ...)', d);
      t = quaverton.internal.vectorArg(target, context, 'target');
      context = sprintf('moveRealTo(%d, %s)', d, quaverton.internal.fmtArg(t));
      quaverton.internal.checkFinite(context, t);
      self.requireOnline(context);
      quaverton.internal.selectSettled(self, context, d);
      quaverton.internal.unitCall(self, context, 'SetRealPosition', d, t(1), t(2), t(3));
    end

    function moveRealBy(self, device, delta)
      % moveRealBy  Moves a device by [dx dy dz] (um) in the real frame; does not wait for it.
      %
      %   c.moveRealBy(device, [dx dy dz])
      %   From where the device is, as moveBy judges it, in the real frame (the target of a
      %   move on its way as its command named it there); an axis of the target that comes out
      %   below 0 in the device frame is sent as 0. Errors (except negativeTarget) and blocking
      %   as moveBy.
      d = quaverton.internal.deviceArg(self, device, 'moveRealBy');
      context = sprintf('moveRealBy(%d, ...)', d);
      v = quaverton.internal.vectorArg(delta, context, 'displacement');
      context = sprintf('moveRealBy(%d, %s)', d, quaverton.internal.fmtArg(v));
      quaverton.internal.checkFinite(context, v, 'displacement');
      self.requireOnline(context);
      quaverton.internal.unitCall(self, context, 'SetRealPositionBy', d, v(1), v(2), v(3));
    end

    function p = waitForMove(self, device, varargin)
      % waitForMove  Waits until the controller reports a device at rest at its target.
      %
      %   p = c.waitForMove(device)           waits at most 60 s
      %   p = c.waitForMove(device, timeout)  at most timeout seconds
      %   p = c.waitForMove(device, timeout, 'Progress', true)
      %       shows the distance left (um, to the target) on one line that updates in place
      %   p = c.waitForMove(device, timeout, 'Progress', @(device, left, reading) ...)
      %       calls the function at each look instead (about every 50 ms): the device, the
      %       distance left in um (NaN without a target, or before a reading) and the reading
      %       [x y z] (um, device frame; NaN before the first); an error in it ends the wait
      %   The timeout may be left out or [] before the option: c.waitForMove(1, 'Progress', true).
      %   Returns the position the controller reports once the module judges the device there:
      %   read at the target of its last move (to half a microstep) and at rest. Without a
      %   target (after home, centre, stop or a hand move) it returns once the device has come
      %   to rest (read at one place for 1 s). Only readings taken since the device was last
      %   selected count. An unlinked device that is not active is selected first (the poller
      %   then reads it several times a second). A linked device that is not active stays
      %   unselected, so that its travel is never taken for a hand move: the module reads it
      %   fresh at each look (about 1 s a reading). Waits in M-code, asking the module for its
      %   verdict every 50 ms: Ctrl-C ends the wait (the device goes on; c.stop() stops it),
      %   at once, or after the fresh reading under way for a linked device (at most 2.5 s).
      %   Raises quaverton:Controller:stoppedShort as soon as the module finds the device at
      %   rest away from its target (a stall, or a hand stopped it),
      %   quaverton:Controller:moveTimeout when the time passes (the last fresh reading of a
      %   linked device may take it up to 2.5 s beyond), QuavertonMex:noReply once the
      %   controller has not answered for 1 s (about 3.3 s after it stops answering, measured,
      %   the poller's query taking its 2 s first; 1.0 s when it was offline already),
      %   QuavertonMex:notConnected for a device the controller does not have. A wait changes
      %   nothing the module keeps: after a timeout or Ctrl-C, a moveBy of a device still on
      %   its way adds to the target of that move.
      d = quaverton.internal.deviceArg(self, device, 'waitForMove');
      [timeout, progress] = quaverton.internal.waitOptions(sprintf('waitForMove(%d, ...)', d), ...
          varargin, quaverton.Controller.DefaultTimeoutS, true);
      context = sprintf('waitForMove(%d)', d);
      [row, done] = quaverton.internal.waitSteps(self, context, d, 0, timeout, progress);
      p = row(2:4);
      target = row(7:9);
      if ~done
        if all(isnan(target))
          what = 'was not read at rest';
        else
          what = sprintf('had not come to rest at its target %s um', ...
              quaverton.internal.fmtUm(target));
        end
        error('quaverton:Controller:moveTimeout', ['%s: after %g s device %d %s; it %s. ' ...
              'Check that nothing blocks it (c.stop() stops it), or wait longer: ' ...
              'c.waitForMove(%d, seconds).'], context, timeout, d, what, ...
                  quaverton.internal.readText(row), d);
      end
      switch row(1)
        case 2
          error('quaverton:Controller:stoppedShort', ['%s: device %d came to rest at %s um, ' ...
                'short of its target %s um: a stall, or a hand stopped it. Nothing more is ' ...
                'sent; moveBy now starts from the position the controller reports. Check that ' ...
                'nothing blocks it, then move it again.'], context, d, ...
                    quaverton.internal.fmtUm(p), quaverton.internal.fmtUm(target));
        case 4
          error('QuavertonMex:noReply', ['%s: the controller on COM%d stopped answering (no ' ...
                'reply, or replies it could not read) while device %d %s. Check its power ' ...
                'and cable; the device may still be moving. c.Online turns true when it ' ...
                'answers again.'], ...
                context, self.Port, d, quaverton.internal.readText(row));
      end
    end

    function select(self, device)
      % select  Makes a device the controller's active device.
      %
      %   c.select(device)
      %   Moves select their device themselves; the position poller reads the active device.
      %   Blocks for the select's reply: about 0.2 s (measured). A controller that does not
      %   answer gives QuavertonMex:noReply: after up to about 6.5 s when it stops answering just
      %   then (6.44 s measured: the poller's query under way, then the select's), 4.3 s once it
      %   is offline.
      d = quaverton.internal.deviceArg(self, device, 'select');
      context = sprintf('select(%d)', d);
      if ~quaverton.internal.selectDevice(self, context, d)
        quaverton.internal.unitCall(self, context, 'SetCurrentDevice', ...
            d);  % sent again all the same
      end
    end

    function home(self)
      % home  Sends the active device home.
      %
      %   c.home()   then c.waitForMove(c.ActiveDevice) waits until it is at rest there
      %   Refused with quaverton:Controller:offline, nothing sent, while the controller does
      %   not answer; with QuavertonMex:outsideLimits when the device's safe box leaves out
      %   its origin. The module waits for the controller's acknowledgement, which comes at
      %   the end of the move: the call blocks until the device is home or for the module's
      %   10 s after the poller's query under way, about 11.5 s (measured), and up to about
      %   17 s when the controller stops answering just then (two unanswered queries of the
      %   poller first); a longer home goes on after the call returns.
      context = 'home';
      self.requireOnline(context);
      quaverton.internal.unitCall(self, context, 'CommandHome');
    end

    function centre(self)
      % centre  Sends the active device to the centre of its travel.
      %
      %   c.centre()   then c.waitForMove(c.ActiveDevice); refused and blocking as home
      %   (refused with QuavertonMex:outsideLimits while the device has a safe box)
      context = 'centre';
      self.requireOnline(context);
      quaverton.internal.unitCall(self, context, 'CommandCenter');
    end

    function stop(self)
      % stop  Interrupts the move under way.
      %
      %   c.stop()   the device stops where it is; waitForMove then waits until it is at rest
      %   Refused with quaverton:Controller:offline, nothing sent, while the controller does
      %   not answer (it could not take the stop either). Blocks for the controller's reply:
      %   about 0.3 s (measured); when the controller stops answering just then,
      %   QuavertonMex:noReply after about 4.5 s (4.50 s measured).
      context = 'stop';
      self.requireOnline(context);
      quaverton.internal.unitCall(self, context, 'CommandInterrupt');
    end

    function workPosition(self, varargin)
      % workPosition  Homes the active device, then sends it to the work position.
      %
      %   c.workPosition()
      %   c.workPosition('Progress', true)   shows how far the device still is from home
      %   c.workPosition('Progress', @(device, left, reading) ...)   calls the function instead
      %       (as waitForMove's option; left is the distance of the axis nearest to 0, in um)
      %   Sends home (blocking as home does), then waits here until the module reports the
      %   device home (any axis within 16 um of 0; at most 90 s, Ctrl-C ends the wait), then
      %   sends the work position (the module homes again, which returns at once there, and
      %   blocks for the work move's acknowledgement as home does); does not wait for the work
      %   position itself. Refused with quaverton:Controller:offline while the controller does
      %   not answer, QuavertonMex:outsideLimits while the device has a safe box. Raises
      %   quaverton:Controller:homeTimeout when the device does not get home (it came to rest
      %   elsewhere, or 90 s passed), QuavertonMex:noReply when the controller has not
      %   answered for 1 s (13.3 s measured when it stops answering as the call begins: the
      %   home's own wait for its acknowledgement first); the work position is not sent then.
      context = 'workPosition';
      [~, progress] = quaverton.internal.waitOptions(context, varargin, [], false);
      self.requireOnline(context);
      d = quaverton.internal.unitCall(self, context, 'GetCurrentDevice');
      quaverton.internal.unitCall(self, context, 'CommandHome');
      [row, done] = quaverton.internal.waitSteps(self, context, d, 1, ...
          quaverton.Controller.HomeLimitS, progress);
      if row(1) == 4
        error('QuavertonMex:noReply', ['%s: the controller on COM%d stopped answering while ' ...
              'device %d went home (it %s); the work position was not sent. Check its power ' ...
              'and cable.'], context, self.Port, d, quaverton.internal.readText(row));
      end
      if ~done || row(1) ~= 1
        what = sprintf('was not home after %g s', quaverton.Controller.HomeLimitS);
        if done
          what = 'came to rest away from home';
        end
        error('quaverton:Controller:homeTimeout', ['%s: device %d %s (it %s); the work ' ...
              'position was not sent. Check that nothing blocks it.'], context, d, what, ...
                  quaverton.internal.readText(row));
      end
      % Home already, so the module's own home wait ends at once.
      quaverton.internal.unitCall(self, context, 'CommandWorkPos');
    end

    function setStraightLine(self, flag, speed)
      % setStraightLine  Makes later moves straight lines (all axes together) or plain ones.
      %
      %   c.setStraightLine(true, speed)   straight-line moves; speed 1 (slow) to 15 (fast)
      %   c.setStraightLine(false)         plain moves again
      %   A straight-line move blocks MATLAB for its whole travel (up to about 90 s), and
      %   nothing can stop it from this session meanwhile: Ctrl-C and timers wait until the
      %   call returns, and c.stop() from another session cannot reach the controller either,
      %   since this session holds its port. Stop it at the controller itself if need be.
      %   Where a move may have to be stopped, use plain moves with waitForMove (Ctrl-C, then
      %   c.stop()).
      if nargin < 3
        speed = [];
      end
      f = quaverton.internal.flagArg(flag, 'setStraightLine');
      if f
        if ~quaverton.internal.isWholeNumber(speed) || speed < 1 || speed > 15
          error('quaverton:Controller:badArgument', ...
                'setStraightLine(true, speed): the speed must be a whole number from 1 to 15.');
        end
      elseif isempty(speed)
        speed = 0;
      elseif ~quaverton.internal.isWholeNumber(speed) || speed < 0 || speed > 15
        error('quaverton:Controller:badArgument', ...
              'setStraightLine(false, speed): the speed must be a whole number from 1 to 15.');
      end
      quaverton.internal.unitCall(self, sprintf('setStraightLine(%d, %d)', f, speed), ...
          'SetStraightLine', f, ...
               double(speed));
    end

    function setDeviceType(self, device, handedness, type, xyFactor, zFactor)
      % setDeviceType  Sets a device's step sizes and handedness.
      %
      %   c.setDeviceType(device, handedness, type)
      %   c.setDeviceType(device, handedness, type, xyFactor, zFactor)
      %   type 0: 0.0625 um per microstep on every axis; type 1: 0.078125 um on X and Y. The
      %   factors (real numbers) scale them (default 1; 0, negative or not finite count as 1).
      %   handedness -1 makes a type-0 device left-handed (real X mirrored), 1 right-handed
      %   (type 1 keeps the handedness it had). Positions read in the new units from the next
      %   reading on, and c.StepSizes shows the module's new step sizes at once; the next
      %   relative move starts from a reading in them. Answers at once.
      d = quaverton.internal.deviceArg(self, device, 'setDeviceType');
      if nargin < 5 || isempty(xyFactor)
        xyFactor = 1;
      end
      if nargin < 6 || isempty(zFactor)
        zFactor = 1;
      end
      context = sprintf('setDeviceType(%d, ...)', d);
      if ~quaverton.internal.isWholeNumber(handedness) || ~any(handedness == [1 -1]) || ...
         ~quaverton.internal.isWholeNumber(type) || ~any(type == [0 1])
        error('quaverton:Controller:badArgument', ...
              '%s: handedness must be 1 or -1, and type 0 or 1.', context);
      end
      if ~quaverton.internal.isRealNumber(xyFactor) || ~quaverton.internal.isRealNumber(zFactor)
        error('quaverton:Controller:badArgument', '%s: the factors must be real numbers.', ...
              context);
      end
      quaverton.internal.unitCall(self, context, 'SetDeviceType', d, double(handedness), ...
          double(type), double(xyFactor), double(zFactor));
    end

    function setDiagonalMode(self, mode, angle)
      % setDiagonalMode  Makes the active device travel along a line in one plane.
      %
      %   c.setDiagonalMode(mode, angle)   mode 'X-Z', 'Y-Z' or 'X-Y'; the angle of the line in
      %                                    degrees from the first axis towards the second
      %   c.setDiagonalMode(mode)          at 45 degrees, as the module does
      %   c.setDiagonalMode('Off')         ends it for the active device
      %   The line passes through where the device stands now; the mode belongs to the device
      %   that is active now and takes effect while it is active. Each device keeps its own
      %   (the display shows them). Answers at once.
      if nargin < 3
        angle = 45;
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
      if ~quaverton.internal.isRealNumber(angle) || ~isfinite(angle)
        error('quaverton:Controller:badArgument', ...
              'setDiagonalMode: the angle must be a finite number of degrees.');
      end
      context = sprintf('setDiagonalMode(''%s'', %g)', modes{k}, angle);
      d = quaverton.internal.unitCall(self, context, 'GetCurrentDevice');
      quaverton.internal.unitCall(self, context, 'SetDiagonalMode', d, modes{k}, double(angle));
    end


    function link(self, devices)
      % link  Links devices so that they move as one (in the real frame).
      %
      %   c.link([1 2])   devices 1 and 2: a move of one moves the other by the same real
      %                   displacement, keeping the offset they have now
      %   c.link()        every connected device
      %   c.unlink() ends it; c.linkZ(true) makes Z follow too.
      %   Refused with QuavertonMex:notConnected, linking unchanged, when a device named is not
      %   connected to the controller (the message names those that are).
      %   Reads every member fresh first, so that the offsets are where the devices stand now
      %   (a device placed by hand while another was active keeps its place): about 1 s per
      %   member that is not the active device, 0.3 s for the active one (1.2 s measured for
      %   two devices). A controller that does not answer gives QuavertonMex:noReply, linking
      %   unchanged: after about 4.3 s when it stops answering just then (4.28 s measured), 2.1 s
      %   once it is offline.
      connected = self.ConnectedDevices;
      if nargin < 2 || isempty(devices)
        mask = 16;  % no device bit: the module links every connected device
        what = 'link()';
        members = connected;
      else
        if ~isnumeric(devices) || ~isreal(devices) || any(devices(:) ~= fix(devices(:))) || ...
           any(devices(:) < 1) || any(devices(:) > 4)
          error('quaverton:Controller:badArgument', ...
                'link(devices): the devices must be numbers from 1 to 4, e.g. c.link([1 2]).');
        end
        members = unique(double(devices(:)))';
        mask = sum(bitshift(1, members - 1));
        what = sprintf('link(%s)', mat2str(members));
        absent = members(~ismember(members, connected));
        if ~isempty(absent)
          error('QuavertonMex:notConnected', ['%s: not connected to the controller on COM%d: ' ...
                '%s (connected: %s); linking was not changed.'], what, self.Port, ...
                mat2str(absent), mat2str(connected));
        end
      end
      for d = members
        quaverton.internal.freshRow(self, what, d);
      end
      quaverton.internal.unitCall(self, what, 'SetLinkXY', mask);
    end

    function unlink(self)
      % unlink  Ends linking: each device moves on its own again.
      %
      %   c.unlink()
      quaverton.internal.unitCall(self, 'unlink', 'SetLinkXY', 0);
    end

    function linkZ(self, flag)
      % linkZ  Makes Z follow the leader of a linked move too (true), or not (false).
      %
      %   c.linkZ(true), c.linkZ(false)
      f = quaverton.internal.flagArg(flag, 'linkZ');
      quaverton.internal.unitCall(self, sprintf('linkZ(%d)', f), 'SetLinkZ', f);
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
      quaverton.internal.ensureOpen(other, 'pair');
      quaverton.internal.unitCall(self, sprintf('pair(COM%d)', other.Port), 'SetDualUnits', ...
          other.Handle);
    end

    function unpair(self)
      % unpair  Ends this controller's pairing (its partner keeps its side until it unpairs).
      %
      %   c.unpair()
      quaverton.internal.unitCall(self, 'unpair', 'SetDualUnits', 0);
    end


    function a = deviceAngle(self, device)
      % deviceAngle  The device angle in degrees: how far its axes are turned against real X.
      %
      %   a = c.deviceAngle(device)
      d = quaverton.internal.deviceArg(self, device, 'deviceAngle');
      a = quaverton.internal.unitCall(self, sprintf('deviceAngle(%d)', d), 'GetDeviceAngle', d);
    end

    function setDeviceAngle(self, device, angle)
      % setDeviceAngle  Sets the device angle in degrees.
      %
      %   c.setDeviceAngle(device, angle)   the next relative move starts from a reading in the
      %                                     new frame
      d = quaverton.internal.deviceArg(self, device, 'setDeviceAngle');
      if ~quaverton.internal.isRealNumber(angle) || ~isfinite(angle)
        error('quaverton:Controller:badArgument', ...
              'setDeviceAngle(%d, angle): the angle must be a finite number of degrees.', d);
      end
      quaverton.internal.unitCall(self, sprintf('setDeviceAngle(%d, %g)', d, angle), ...
          'SetDeviceAngle', d, double(angle));
    end

    function setLimits(self, device, box)
      % setLimits  Gives a device a safe box that no move of the module leaves.
      %
      %   c.setLimits(device, [xmin xmax ymin ymax zmin zmax])   um in the device's own frame
      %   NaN or Inf on a side: no limit there. A pipette above a dish bottom at Z = 1800 um:
      %   c.setLimits(2, [NaN NaN NaN NaN 1800 NaN]). Every move the module sends is checked
      %   before anything goes out: this object's moves, a linked device's (a linked move is all
      %   or nothing), a diagonal correction, calibrateGoto; one that would leave a box raises
      %   QuavertonMex:outsideLimits (device, axis, target and limit in the message) and nothing
      %   is sent. home goes only to an origin inside the box; centre and workPosition are
      %   refused while it is set. A hand on the knob stays free: its first reading outside the
      %   box is logged and shown as a notice (the warning
      %   quaverton:Controller:notice:outsideLimits) after the next command method on this
      %   controller. A minimum above its maximum is refused by the module
      %   (QuavertonMex:badArgument, naming the axis and both sides; the box stays as it was).
      %   The box lasts while the controller is open; c.clearLimits(device) takes it away.
      %   Answers at once.
      d = quaverton.internal.deviceArg(self, device, 'setLimits');
      context = sprintf('setLimits(%d, box)', d);
      if ~isnumeric(box) || ~isreal(box) || numel(box) ~= 6
        error('quaverton:Controller:badArgument', ...
              '%s: the box is [xmin xmax ymin ymax zmin zmax] in um (NaN: no limit).', context);
      end
      quaverton.internal.unitCall(self, context, 'SetTravelLimits', d, double(box(:)'));
    end

    function box = limits(self, device)
      % limits  A device's safe box: [xmin xmax ymin ymax zmin zmax] um, NaN where no limit.
      %
      %   box = c.limits(device)   all NaN without a box (see setLimits). Answers at once.
      d = quaverton.internal.deviceArg(self, device, 'limits');
      box = quaverton.internal.unitCall(self, sprintf('limits(%d)', d), 'GetTravelLimits', d);
    end

    function clearLimits(self, device)
      % clearLimits  Takes a device's safe box away (see setLimits).
      %
      %   c.clearLimits(device)   Answers at once.
      d = quaverton.internal.deviceArg(self, device, 'clearLimits');
      quaverton.internal.unitCall(self, sprintf('clearLimits(%d)', d), 'SetTravelLimits', d, []);
    end

    function calibrateSet(self, point)
      % calibrateSet  Stores where every device stands as calibration point 1, 2 or 3.
      %
      %   c.calibrateSet(point)
      %   Point 1, then move every device along what should be real X, point 2, then
      %   c.calibrateCalc(). Storing a point switches linking off (c.link again afterwards).
      %   The module stores the positions it has for the devices: wait for each move first.
      p = quaverton.internal.pointArg(point, 'calibrateSet');
      quaverton.internal.unitCall(self, sprintf('calibrateSet(%d)', p), 'CalibrateSet', p);
      self.StoredPoints(p) = true;
    end

    function calibrateGoto(self, point)
      % calibrateGoto  Drives every connected device back to its position of a stored point.
      %
      %   c.calibrateGoto(point)   then c.waitForMove(d) for each device d
      %   All or nothing: the module checks every move first (the line, the travel range, the
      %   safe box) and sends none when one cannot be made (the error says which device and
      %   why). Refused with quaverton:Controller:offline while the controller does not answer;
      %   quaverton:Controller:noPoint when the point is not stored (nothing was sent).
      %   Blocks while the module selects and moves each device: about 1 s per device. When the
      %   controller stops answering just then, up to about 12 s per device (23.9 s measured for
      %   two) and QuavertonMex:offline: whether they moved is not known.
      p = quaverton.internal.pointArg(point, 'calibrateGoto');
      context = sprintf('calibrateGoto(%d)', p);
      self.requireOnline(context);
      devices = self.ConnectedDevices;
      before = zeros(4, 5);
      for d = devices
        before(d, :) = quaverton.internal.travelRow(self, context, d);
      end
      quaverton.internal.unitCall(self, context, 'CalibrateGoto', p);
      sent = false;
      for d = devices
        after = quaverton.internal.travelRow(self, context, d);
        % A move sent starts a new travel: its readings count from 0 again.
        sent = sent || ~isequal(after(1:4), before(d, 1:4)) || after(5) < before(d, 5);
      end
      % (A move to the target a device was sent last, before any reading of it, shows no
      % change: a point stored through this object is taken as sent.)
      if ~sent && ~self.StoredPoints(p)
        error('quaverton:Controller:noPoint', ['%s: calibration point %d is not stored, so ' ...
              'no device was sent anywhere. Store it first with c.calibrateSet(%d).'], ...
              context, p, p);
      end
    end

    function calibrateCalc(self, other)
      % calibrateCalc  Computes the device angles from calibration points 1 and 2.
      %
      %   c.calibrateCalc()        this controller's devices (a pairing ends first)
      %   c.calibrateCalc(other)   also those of the paired controller other
      %   The next relative move of each device starts from a reading in its new frame.
      if nargin < 2
        quaverton.internal.unitCall(self, 'calibrateCalc', 'CalibrateCalc');
      else
        if ~isa(other, 'quaverton.Controller') || ~isscalar(other)
          error('quaverton:Controller:badArgument', ...
                'calibrateCalc(other): other must be a quaverton.Controller.');
        end
        quaverton.internal.ensureOpen(other, 'calibrateCalc');
        quaverton.internal.unitCall(self, sprintf('calibrateCalc(COM%d)', other.Port), ...
            'CalibrateCalc', other.Handle);
      end
    end

    function calibrateClear(self)
      % calibrateClear  Forgets every calibration point; switches linking off.
      %
      %   c.calibrateClear()
      quaverton.internal.unitCall(self, 'calibrateClear', 'CalibrateClear');
      self.StoredPoints(:) = false;
    end


    function disp(self)
      % disp  Shows the controller's state: port, handle, firmware, devices and positions.
      %
      %   disp(c), or c without a semicolon
      %   Positions are the controller's last readings; one older than 1 s, or any while the
      %   controller is offline, is marked stale with its age. Beside each reading, the target
      %   the module last sent the device (by any object, or as a linked follower) and where
      %   that travel stands; then linking, safe boxes and diagonal modes as the module has
      %   them. Answers at once: nothing is read from the controller.
      if numel(self) ~= 1
        fprintf('  %s array of quaverton.Controller\n', mat2str(size(self)));
        return;
      end
      if ~self.IsOpen
        fprintf('  quaverton.Controller on COM%d: closed\n', self.Port);
        return;
      end
      try
        h = self.Handle;
        online = QuavertonMex('GetDeviceStatus', h) == 1;
        mask = QuavertonMex('GetDeviceMask', h);
        active = QuavertonMex('GetCurrentDevice', h);
        states = {'offline (not answering)', 'online'};
        fprintf('  quaverton.Controller on COM%d (handle %d), firmware %.2f, %s\n', ...
                self.Port, h, self.Firmware, states{online + 1});
        for d = find(mask ~= 0)
          mark = '       ';
          if d == active
            mark = ' active';
          end
          m = QuavertonMex('GetMeasuredPosition', h, d);
          if m(8) == 0
            fprintf('    device %d%s  not read yet\n', d, mark);
            continue;
          end
          note = '';
          if ~online || m(7) > quaverton.Controller.StaleS
            note = sprintf('  (stale: read %.1f s ago)', m(7));
          end
          fprintf('    device %d%s  at %s um, real %s um%s\n', d, mark, ...
              quaverton.internal.fmtUm(m(1:3)), quaverton.internal.fmtUm(m(4:6)), note);
          [t, ~, phase] = sentTarget(self, 'disp', d);
          if ~isempty(phase)
            fprintf('                     sent to %s um (%s)\n', ...
                quaverton.internal.fmtUm(t), phase);
          end
        end
        if ~any(mask)
          fprintf('    no devices connected\n');
        end
        link = QuavertonMex('GetLinkState', h);  % [on zLinked members partner master]
        if link(1) ~= 1
          fprintf('    linking: off\n');
        else
          z = '';
          if link(2) == 1
            z = ', Z too';
          end
          fprintf('    linking: devices %s%s\n', mat2str(find(bitand(link(3), [1 2 4 8]))), z);
        end
        if link(4) > 0
          roles = {'the second unit', 'the master'};
          fprintf('    paired with COM%d (this controller %s)\n', ...
                  QuavertonMex('GetUnitPort', link(4)), roles{(link(5) == 1) + 1});
        end
        for d = find(mask ~= 0)
          box = QuavertonMex('GetTravelLimits', h, d);
          if any(~isnan(box))
            fprintf('    safe box: device %d %s\n', d, quaverton.internal.boxText(box));
          end
        end
        planes = {'X-Z', 'Y-Z', 'X-Y', 'a plane the module does not correct'};
        for d = find(mask ~= 0)
          s = QuavertonMex('GetDeviceSettings', h, d);
          if s(5) >= 1 && s(5) <= 4
            fprintf('    diagonal mode: device %d along %s at %g degrees\n', d, planes{s(5)}, ...
                    s(6));
          end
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
      quaverton.internal.requireModule('availablePorts');
      [count, list] = QuavertonMex('GetAvailablePorts');
      quaverton.internal.check('availablePorts', 'GetAvailablePorts', count);
      free = list(list > 0);
      inUse = -list(list < 0);
    end
  end

  methods (Access = private)
    function [t, r, phase] = sentTarget(self, context, d)
      % The target of the travel under way or ended, as the module keeps it, and that target in
      % the device's real frame.
      travel = quaverton.internal.travelRow(self, context, d);
      names = {'on its way', 'there', 'stopped short'};
      t = NaN(1, 3);
      r = NaN(1, 3);
      phase = '';
      if travel(1) >= 1 && travel(1) <= 3
        t = travel(2:4);
        phase = names{travel(1)};
        if nargout > 1
          s = quaverton.internal.unitCall(self, context, 'GetDeviceSettings', d);
          r = quaverton.internal.realFrame(t, s(3), s(4));
        end
      end
    end

    function requireOnline(self, context)
      % Refuses, before anything is sent, a command for a controller that does not answer.
      quaverton.internal.ensureOpen(self, context);
      if QuavertonMex('GetDeviceStatus', self.Handle) ~= 1
        error('quaverton:Controller:offline', ['%s: the controller on COM%d is offline: it ' ...
              'did not answer the position poller. Nothing was sent. Check its power and ' ...
              'cable; c.Online turns true when it answers again (then c.position shows where ' ...
              'it reports each device).'], context, self.Port);
      end
    end
  end
end
