function varargout = QuavertonMex(varargin)
%QuavertonMex  Drive motorized micromanipulators on serial-line controllers.
%
%   answer = QuavertonMex(command, arg1, arg2, ...)
%
%   QuavertonMex is a MEX module for MATLAB and GNU Octave. It drives up to
%   eight motion controllers on serial ports, each with up to four devices
%   (micromanipulators with X, Y and Z axes). An open controller is a unit,
%   named by the handle (1 to 8) that InitializeUnit answers. A background
%   poller per unit keeps the device positions fresh, so position queries
%   answer at once. The command name comes first, as text; names are
%   case-sensitive. Every answer is a double.
%
%   For everyday work the class is easier: see help quaverton.Controller.
%
%   Example (a controller on COM3):
%
%     h = QuavertonMex('InitializeUnit', 3);       % handle 1..8
%     p = QuavertonMex('GetCurrentPosition', h, 1) % [X Y Z] of device 1, µm
%     QuavertonMex('SetCurrentPosition', h, 1, p(1) + 100, p(2), p(3));
%     [id, message] = QuavertonMex('GetLastStatus') % why, if it answered -1
%     QuavertonMex('CloseUnit', h);
%
% ANSWERS AND ARGUMENTS
%   0      success
%   -1     a handle that names no open unit, or arguments that cannot be
%          used; GetLastStatus says which
%   -999   no command of that name
%   2, 5   InitializeUnit: the operating system's code (2: no such port,
%          5: in use or not permitted)
%
%   Positions are in micrometres (µm), angles in degrees. Devices are 1 to
%   4; larger numbers wrap around (5 is device 1, -3 is device 1), and
%   numbers that wrap to 0, -1 or -2 name no device (-1). Numeric arguments
%   may be of any numeric class or logical (true is 1); the first element of
%   an array counts, fractions are truncated toward zero. Text, cells,
%   structs, complex, sparse and empty values count as NaN, and a NaN or
%   infinite handle or device names nothing (-1).
%
% PORTS AND UNITS
%   [count, ports] = QuavertonMex('GetAvailablePorts')
%       count of serial ports; ports lists their numbers (3 is COM3), a
%       negative number for a port in use. Each free port is opened for a
%       moment (on Linux that raises DTR and RTS).
%   h = QuavertonMex('InitializeUnit', port)
%       opens the controller on COM<port>: answers the handle 1..8; 0 when
%       all eight are taken; -1 when nothing answers on the port; 2 no such
%       port (or a stale link, see GetLastStatus); 5 in use by another
%       program (or not permitted); another number is another error of
%       the operating system's open.
%   QuavertonMex('CloseUnit', h)
%       closes the unit: 0.
%   mask = QuavertonMex('GetDeviceMask', h)
%       [d1 d2 d3 d4]: 1 for each device the controller has, else 0
%       ([0 0 0 0] for no unit).
%   v = QuavertonMex('GetVersion', h)
%       firmware version x 100 (330 for firmware 3.30).
%   s = QuavertonMex('GetDeviceStatus', h)
%       1 while the controller answers (online), 0 otherwise: 0 once a
%       poll's position query has waited out its 2 s reply limit, 2.1 to
%       2.4 s after the controller's last answer.
%   d = QuavertonMex('GetCurrentDevice', h)
%       the active device, 1..4.
%   d = QuavertonMex('UpdateCurrentPosition', h)
%       reads the positions from the controller now; answers the active
%       device.
%
%   On Windows, port 3 is COM3. On Linux and macOS, COMn is a symbolic link
%   named COMn in the port folder ($QUAVERTON_PORT_DIR, else
%   ~/.quaverton/ports) that points at the serial device:
%       mkdir -p ~/.quaverton/ports
%       ln -s /dev/ttyUSB0 ~/.quaverton/ports/COM3
%   Setting up a real machine: docs/setup.md.
%
% POSITIONS AND MOVES
%   p = QuavertonMex('GetCurrentPosition', h, d)
%       [X Y Z] µm of device d in its own frame ([-1 -1 -1] for no unit).
%   p = QuavertonMex('GetRealPosition', h, d)
%       [X Y Z] µm in the real frame: the device frame mirrored in X for a
%       left-handed device and turned by the device angle.
%       Both answer from the module's cache, which a move sets to its
%       target at once: until the next reading they show where the device
%       was sent, not where it is.
%   m = QuavertonMex('GetMeasuredPosition', h, d)
%       [X Y Z realX realY realZ age readings]: the position the controller
%       last reported for device d, in µm in both frames (never a target),
%       the seconds since that reading, and how many readings of d there
%       have been since the unit opened (it only grows; the poller reads
%       the active device). A device never read: NaN positions, age Inf,
%       readings 0. No unit or no such device: all -1.
%   m = QuavertonMex('ReadMeasuredPosition', h, d, port)
%       a fresh reading of device d, active or not, as the row above (age
%       0): the module selects d, reads it and selects the active device
%       again, with the poller held back, so that nothing sees the
%       selection change and nothing is moved or passed on. It costs about
%       three transactions and two select settles: 0.7 to 1.1 s for an
%       inactive device (a poll under way is let end first), 0.1 to 0.3 s
%       for the active one. A device whose travel is under way and that
%       does not read at its target is read again until its travel is
%       judged (arrived, or standing still for 1 s), at most 1.2 s more.
%       All -1, with a status,
%       when no reading could be taken (the controller does not answer:
%       QuavertonMex:noReply; the line is down: QuavertonMex:lineDown);
%       nothing moved then. The port is optional, as for GetUnitState.
%   t = QuavertonMex('GetTravelState', h, d)
%       [phase targetX targetY targetZ readings] of device d: phase 0 no
%       travel known, 1 on its way to the target the module sent, 2 read
%       at that target, 3 came to rest away from it (a stall or a hand), 4
%       on its way where the controller chose (home, centre, work
%       position) or stopping after an interrupt, 5 came to rest there;
%       the last target sent (µm, device frame) and the readings of d
%       since that travel began. A travel starts when its frame is
%       written (also while its acknowledgement is awaited); away from its
%       target it ends once the device has read the same place for 1 s
%       (not before 2 s while it still reads where it started), after a
%       stop with the first reading 0.5 s after it. All -1 for no unit or
%       device.
%   QuavertonMex('SetTravelLimits', h, d, [xmin xmax ymin ymax zmin zmax])
%       the safe box of device d, in µm of its own (device) frame; NaN or
%       +-Inf: no limit on that side; [] clears it. No move the module
%       sends leaves it: a command, every linked follower (a linked move
%       is all or nothing), a diagonal correction, a calibration goto;
%       home only to an origin inside it, centre and work position not at
%       all while it is set. Refused moves answer -1 with
%       QuavertonMex:outsideLimits and send nothing. A hand on the knob
%       stays free: its first reading outside is logged and told as a
%       notice (TakeNotice below). 0, or -1 for no unit or device, a
%       minimum above its maximum (QuavertonMex:badArgument, naming the
%       axis and both sides), or not six real numbers.
%   b = QuavertonMex('GetTravelLimits', h, d)
%       the 1x6 box, NaN where there is no limit; all -1 for no unit.
%   QuavertonMex('SetCurrentPosition', h, d, X, Y, Z)
%   QuavertonMex('SetRealPosition', h, d, X, Y, Z)
%       moves device d to the target (device frame / real frame): 0, or -1
%       when the move is not made (nothing is sent): a target beyond the
%       travel of 400000 microsteps on an axis (25000 µm at 0.0625 µm per
%       step, 31250 µm at 0.078125), a target that is NaN or Inf, a device
%       the controller does not have, or a device that is not the active
%       one (select it first). Targets are rounded to whole microsteps;
%       negative axes go to 0.
%   QuavertonMex('SetCurrentPositionBy', h, d, dX, dY, dZ)
%   QuavertonMex('SetRealPositionBy', h, d, dX, dY, dZ)
%       moves device d by the displacement (device frame / real frame)
%       from where it starts: the target of its last move while the
%       readings show that move on its way (an acknowledged move not read
%       since, or two readings since the call moving on towards it), else
%       a reading of d taken for the call (after it arrived, stopped or
%       was moved by hand, and after SetDeviceType, SetDeviceAngle or
%       CalibrateCalc). A device read part of the way and standing still
%       is waited for until the module judges its travel (still on its
%       way, or stopped short). A move whose acknowledgement did not come
%       is not taken to be on its way. A device that is not active is
%       selected (once, and it stays the active one), then read by the
%       poller; a linked member is read once as it is selected, so that a
%       place a hand gave it is not passed on. Then the move goes out as
%       SetCurrentPosition / SetRealPosition sends it, with their checks
%       and answers: 0, or -1 with nothing sent; also for a device-frame
%       target below 0 (QuavertonMex:negativeTarget), when no reading
%       told the start within 5 s (QuavertonMex:noReply once the
%       controller stopped answering: about 3.2 s after its last answer,
%       a poll's query waiting out its 2 s and the move 1 s more; else
%       QuavertonMex:noReading),
%       and when a stop of the unit (CommandInterrupt, from another
%       thread) came while it waited (QuavertonMex:stopped).
%       Blocks for its waits, at most 5 s in all (mostly 0.1 to 0.5 s;
%       about 1 s more for a device read standing still part of the way;
%       a select or reading left unanswered adds its 2 s), then as the
%       move does: 0.6 s in all measured for a short move of the active
%       device, 0.75 s for one that is not active.
%   v = QuavertonMex('JudgeWait', h, d)
%   v = QuavertonMex('JudgeWait', h, d, mode)
%       one step of a wait for device d: [verdict X Y Z readings age tX tY
%       tZ]. The verdict: 0 waiting; 1 there (the module read d at the
%       target of its travel, to half a microstep, and it has not moved
%       since); 2 stopped short (at rest away from that target); 3 came to
%       rest (a travel with no target: home, centre, work position, a stop,
%       a hand; with no travel known, its readings the same for 1 s); 4
%       offline (counted silent for 1 s: about 3.2 s after the
%       controller's last answer, since a poll's position query first
%       waits out its 2 s reply limit). Then the latest
%       reading of d (device frame), its count and age (s), and the target
%       (NaN for none). Only readings since d was last selected count.
%       mode 1 waits for home: 1 once any axis reads within 16 um of 0, 3
%       when the travel ended elsewhere. Call it every 50 ms or so until
%       the verdict is not 0; the time limit is the caller's. A device
%       that is not active is selected on the first step (0.2 s; the
%       poller then reads it), a linked member instead read afresh at each
%       step (about 1 s, up to 2.5 s) and never left selected; otherwise a
%       step answers at once. All -1 for no unit or device, or a mode
%       other than 0 and 1.
%   QuavertonMex('SetCurrentDevice', h, d)
%       makes d the active device: 0, or -1.
%   QuavertonMex('CommandHome', h)       moves the active device home
%   QuavertonMex('CommandCenter', h)     ... to the centre
%   QuavertonMex('CommandInterrupt', h)  stops every move at once
%       each answers the count of acknowledgement bytes: 1, or 0 when none
%       came within the wait (10 s for home and centre, which the controller
%       acknowledges at the end of the move; 2 s for the interrupt); -1 for
%       no unit. A home or centre blocks until that acknowledgement, at most
%       about 11.5 s (the wait begins after the poller's query under way).
%       Only an unanswered interrupt is QuavertonMex:noReply: a long home or
%       centre goes on after the call returns.
%   QuavertonMex('CommandWorkPos', h)
%       homes the active device, waits until it is near the origin (at most
%       90 s after the home command; any axis within 16 um), then sends it
%       to the work position:
%       1 (acknowledged) or 0 as above; -1 when the home was refused or the
%       device was not near the origin in time (QuavertonMex:notHome).
%   QuavertonMex('GetUnitPort', h)
%       the port number of the unit under the handle, -1 for none: tells
%       code that keeps a handle whether it still names its unit (after
%       CloseUnit or clear QuavertonMex, handles are given out again).
%   s = QuavertonMex('GetUnitState', h, port)
%       [online active d1 d2 d3 d4]: GetDeviceStatus, GetCurrentDevice
%       and GetDeviceMask in one row; all -1 for no unit. With the port
%       (optional), a unit open on another port answers as no unit
%       (QuavertonMex:noSuchUnit), so one call both checks a kept handle
%       and reads. GetMeasuredPosition takes the port as an optional
%       last argument the same way.
%   QuavertonMex('SetStraightLine', h, flag, speed)
%       flag 1: later moves travel as straight lines (firmware 3.0 and
%       later), all axes arriving together; speed 1 to 15, larger is
%       faster. Flag 0: back to plain moves. Answers 0.
%   QuavertonMex('SetDeviceType', h, d, handedness, type, xyFactor, zFactor)
%       step sizes of device d: type 0 has 0.0625 µm per microstep on every
%       axis, type 1 0.078125 µm on X and Y; the factors multiply them (0,
%       negative, NaN or Inf counts as 1). Handedness -1 makes a type-0
%       device left-handed. Answers 0.
%   s = QuavertonMex('GetDeviceSettings', h, d)
%       [stepXY stepZ handedness angle diagonalMode diagonalAngle type] of
%       device d: µm per microstep of X and Y and of Z, 1 right-handed or
%       -1 left-handed, the device angle in degrees, the diagonal mode (0
%       off, 1 'X-Z', 2 'Y-Z', 3 'X-Y', 4 other text: on, nothing is
%       corrected) and its angle, and the type SetDeviceType set last (0
%       or 1; 0 after the open). The largest target on an axis is its step
%       size x 400000 (the travel in microsteps; a target is rounded to
%       whole microsteps, and one past that is QuavertonMex:beyondTravel).
%       A device the controller does not have has step sizes 0. All -1 for
%       no unit or device. Never waits for a command.
%
% LINKING, DUAL UNITS AND DIAGONAL MODE
%   QuavertonMex('SetLinkXY', h, mask)
%       links devices so that they move as one: bit 0 of mask is device 1,
%       bit 3 device 4 (3 links devices 1 and 2; a positive mask without
%       these bits links every connected device). Linking is on for a
%       positive mask, off for 0. When one member (the leader) moves, by a
%       command or by hand, every other member follows, keeping its offset
%       in the real frame. Answers 0; -1 when mask is not a number.
%   QuavertonMex('SetLinkZ', h, flag)
%       flag non-zero: Z follows the leader too. 0; -1 when not a number.
%   QuavertonMex('SetDualUnits', a, b)
%       pairs unit a (the master) with unit b: the members of both follow a
%       member of a. SetDualUnits(a, 0) ends a's side. 0; -1 for a handle
%       that is not open.
%   QuavertonMex('SetDiagonalMode', h, d, mode, angle)
%       the active device travels along a straight line in one plane: mode
%       'X-Z', 'Y-Z' or 'X-Y', angle in degrees from the first axis towards
%       the second, through where the device stands now; 'Off' ends it.
%       0; -1 when the angle is not finite.
%   s = QuavertonMex('GetLinkState', h)
%       [on zLinked members partner master]: linking on (1/0), Z follows
%       (1/0), the member mask (bit 0 device 1 ... bit 3 device 4), the
%       handle of the dual partner (0: none) and 1 when the unit is the
%       master of its pair (also a unit without a partner), 0 for the
%       second unit. All -1 for no unit. Never waits for a command.
%
% CALIBRATION
%   a = QuavertonMex('GetDeviceAngle', h, d)
%       the device angle of d in degrees: how far its X/Y axes are turned
%       against the real frame (NaN for no unit or device).
%   QuavertonMex('SetDeviceAngle', h, d, angle)
%       sets it: 0; -1 when the angle is not finite.
%   QuavertonMex('CalibrateSet', h, point)
%       stores where every device stands as point 1, 2 or 3 (with no link
%       members every connected device takes part, else the members);
%       switches linking off. 0; -1 for another point.
%   QuavertonMex('CalibrateGoto', h, point)
%       drives every connected device back to its stored point (on its
%       diagonal line where it has one) and selects the device that was
%       active before, all or nothing: every move is checked first (the
%       line, the travel range, the safe box). 0; -1 above 3, or when one
%       of the moves cannot be made (nothing is sent; the status says which
%       device and why).
%   QuavertonMex('CalibrateCalc', a)
%   QuavertonMex('CalibrateCalc', a, b)
%       computes the device angles of the devices that took part from
%       points 1 and 2 (move them along real X between the two). Without b,
%       a's pairing ends first. 0; -1 when a is not open.
%   QuavertonMex('CalibrateClear', h)
%       forgets every point; linking off. Answers 0.
%
% NOTICES
%   [n, id, message] = QuavertonMex('TakeNotice', h)
%       the oldest notice of the unit not taken yet: what the unit saw on
%       its own, between the commands. n = [kind age handle device X Y Z]:
%       kind 1 a reading outside the device's safe box (once for each
%       stay outside: a reading back inside, or a new box, arms it again),
%       2 the controller answered again after a silence and was
%       identified again (it may have been restarted: its counts start
%       afresh), 3 a hand move of the device passed on to its linked
%       devices, 4 a hand move that no linked device was sent (one would
%       leave its box, or its move could not be sent); the seconds since,
%       the unit's handle, the device (read outside, moved by hand, or
%       active after the identification) and where it stood (µm, its own
%       frame). id and message say it in words: QuavertonMex:outsideLimits,
%       :identifiedAgain, :handMovePassedOn, :handMoveHeld. No notice:
%       [0 NaN h 0 NaN NaN NaN], '' and ''. A unit keeps 32; when more
%       came, the oldest went, and the next message says how many. A
%       notice is no command's status: TakeNotice's own status is empty.
%       Never waits for a command or the line. All -1 for no unit.
%
% WHY A CALL FAILED
%   [id, message] = QuavertonMex('GetLastStatus')
%       what the previous call came to: '' and '' after success, else an
%       identifier and a readable message. Identifiers:
%
%   QuavertonMex:unknownCommand   no command of that name (answer -999)
%   QuavertonMex:tooFewArguments  fewer arguments than the command reads
%   QuavertonMex:noSuchUnit       the handle names no open unit
%   QuavertonMex:noSuchDevice     the device number names no device
%   QuavertonMex:badArgument      an angle not finite, a mask or flag that
%                                 is not a number, a mode that is not text,
%                                 a calibration point out of range, a safe
%                                 box with a minimum above its maximum
%   QuavertonMex:noSuchPort       InitializeUnit: no such port (answer 2;
%                                 Linux, macOS: the message names the
%                                 port folder and the simulator)
%   QuavertonMex:staleLink        InitializeUnit: the port's link leads to
%                                 a device that is gone, or to a pty made
%                                 after it (answer 2; nothing opened)
%   QuavertonMex:portInUse        InitializeUnit: held by another program
%                                 (answer 5)
%   QuavertonMex:notPermitted     InitializeUnit: no permission (answer 5;
%                                 Linux: the dialout group)
%   QuavertonMex:openFailed       InitializeUnit: another open failure
%   QuavertonMex:noController     InitializeUnit: nothing answered on the
%                                 port (answer -1)
%   QuavertonMex:allSlotsTaken    InitializeUnit: eight units open (0)
%   QuavertonMex:notConnected     a device the controller does not have
%   QuavertonMex:notActive        a move of a device that is not active
%   QuavertonMex:beyondTravel     a target past 400000 microsteps
%   QuavertonMex:notANumber       a target that is NaN or Inf
%   QuavertonMex:noReply          the controller did not answer a frame it
%                                 answers at once (also when the answer
%                                 was 0); a move's late acknowledgement
%                                 is no failure; a relative move (-1)
%                                 once it stopped answering (about 3.2 s
%                                 after its last answer).
%                                 Each frame waits 2 s for its reply,
%                                 after a poll under way (two unanswered
%                                 queries): a select or the interrupt
%                                 returns with it 2.1 to 6.5 s after the
%                                 call, UpdateCurrentPosition (two
%                                 queries) up to 8.5 s
%   QuavertonMex:badReply         a position reply that could not be read,
%                                 twice
%   QuavertonMex:followerRefused  the move was made (0), but a linked
%                                 device could not follow (its target is
%                                 past the travel limit, or not a number)
%   QuavertonMex:notHome          CommandWorkPos: not near the origin 90 s
%                                 after the home command; the work
%                                 position was not sent
%   QuavertonMex:stopped          a stop of the unit came during the wait
%                                 of CommandWorkPos (no work position) or
%                                 of a relative move (no move); -1
%   QuavertonMex:lineDown         a move (-1): the port failed and would
%                                 not open again; nothing was sent
%   QuavertonMex:offline          a move (0) sent while the controller did
%                                 not answer: whether it moved is unknown
%   QuavertonMex:offTheLine       a diagonal move (-1) whose correction
%                                 would leave the travel range
%   QuavertonMex:partnerBusy      a linked move (-1) whose paired unit's
%                                 line stayed busy; nothing was sent
%   QuavertonMex:outsideLimits    a move or action (-1) that would leave a
%                                 device's safe box; nothing was sent
%   QuavertonMex:leaderStayed     a linked move (-1) whose followers moved
%                                 but whose leader could not be sent its
%                                 move; the message names who moved
%   QuavertonMex:negativeTarget   SetCurrentPositionBy (-1): the target
%                                 would be below 0; nothing was sent
%   QuavertonMex:noReading        a relative move (-1): no reading told
%                                 where the device starts within 5 s
%   QuavertonMex:refused          any other -1
%   QuavertonMex:logElsewhere     InitializeUnit opened the unit, but
%                                 another session holds the serial log:
%                                 the message names this session's log
%   QuavertonMex:noLog            InitializeUnit opened the unit, but no
%                                 serial log could be opened (no profile
%                                 folder, no rights, or a link in the
%                                 log's place): the message says which
%
%   What to do about each: docs/setup.md.
%
% SERIAL LOG
%   Every frame sent and every reply goes to Quaverton_SerialLog.txt in the
%   profile folder (USERPROFILE, else HOME); the sessions' logs before it
%   are kept beside it, one file a session, up to 100 MB of them in all
%   (the oldest go first; no limit on their count), the newest as
%   Quaverton_SerialLog_previous.txt. A session in which no
%   controller answers empties no log: its lines follow the old ones.
%   While another MATLAB or Octave holds the log, a unit's log goes to
%   Quaverton_SerialLog_2.txt and GetLastStatus after InitializeUnit says
%   so (QuavertonMex:logElsewhere). A link in the place of a log file is
%   never written through: the session then logs nothing, and says so
%   (QuavertonMex:noLog). Read it with quaverton.printLog (a
%   transcript) or quaverton.decodeLog (columns, one row a line), an
%   earlier session's with 'session', -1 (-2, ...); from the shell,
%   scripts/quaverton-log.
%
%   See also quaverton.Controller, quaverton.decodeLog, quaverton.printLog.

% Reached only when this help file stands before the module on the path, or no module was built
% beside it: the real QuavertonMex is the compiled module (a .mex file takes precedence over a .m
% file of the same name in one folder).
error('QuavertonMex:notBuilt', ['The QuavertonMex module is not on the path (only its help ' ...
      'file, %s). Build it (build_mex, or the CMake build) and add the folder that holds ' ...
      'QuavertonMex.%s to the path before this one.'], mfilename('fullpath'), mexext());
end
