function selected = selectDevice(self, context, d)
  % Selects device d unless it is active; true when it sent the select. A device the
  % controller does not have is not selected: the controller would keep its own selection.
  selected = false;
  if quaverton.internal.unitCall(self, context, 'GetCurrentDevice') == d
    return;
  end
  mask = quaverton.internal.unitCall(self, context, 'GetDeviceMask');
  if mask(d) == 0
    error('QuavertonMex:notConnected', ['%s: device %d is not connected to the controller ' ...
          'on COM%d (connected: %s); nothing was sent.'], context, d, self.Port, ...
          mat2str(find(mask ~= 0)));
  end
  quaverton.internal.unitCall(self, context, 'SetCurrentDevice', d);
  selected = true;
end
