function [id, msg] = statusFromAnswer(command, answer)
  % What an answer alone says, for a call whose status is empty.
  id = '';
  msg = '';
  if ~isnumeric(answer) || ~isscalar(answer)
    if any(strcmp(command, {'GetCurrentPosition', 'GetMeasuredPosition', 'GetTravelState', ...
                          'ReadMeasuredPosition'})) ...
       && all(answer == -1)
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
