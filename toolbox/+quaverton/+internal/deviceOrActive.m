function d = deviceOrActive(self, device, context)
  if isempty(device) && isnumeric(device)
    d = quaverton.internal.unitCall(self, context, 'GetCurrentDevice');
  else
    d = quaverton.internal.deviceArg(self, device, context);
  end
end
