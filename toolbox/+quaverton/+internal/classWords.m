function msg = classWords(msg, command)
  % The module's message in the words of this class: its methods and properties, not the
  % module's commands, and what happens by itself.
  msg = regexprep(msg, ['^' command ': '], '');
  words = {
    'GetAvailablePorts lists the ports there are', ...
      'quaverton.Controller.availablePorts() lists the ports there are'
    'GetDeviceStatus answers 0 while it is offline', 'c.Online is false while it is offline'
    'GetDeviceStatus answers 1 again once it answers', ...
      'c.Online turns true again once it answers'
    '(GetDeviceMask shows which are)', '(c.ConnectedDevices shows which are)'
    'Select it with SetCurrentDevice first', 'Select it with c.select first'
    'Close one with CloseUnit first', 'Close one (close(c), or clear c) first'
    'or change the box with SetTravelLimits', 'or change the box with c.setLimits'
    'clear the box first with SetTravelLimits(h, ', 'clear the box first with c.clearLimits('
    ', []) if the device may go there', ') if the device may go there'
    'Use the handle InitializeUnit answered (1 to 8)', ...
      'Open the controller again with quaverton.Controller(port)'
    'then open the unit again', 'then open it again with quaverton.Controller(port)'
    'Check the cable and the adapter, then close and open the unit.', ...
      ['Check the cable and the adapter: the object opens the line again by itself once ' ...
       'the port is back (c.Online turns true within about 2 s of that); only when it does ' ...
       'not, close(c) and open the controller again.']
  };
  for k = 1:size(words, 1)
    msg = strrep(msg, words{k, 1}, words{k, 2});
  end
end
