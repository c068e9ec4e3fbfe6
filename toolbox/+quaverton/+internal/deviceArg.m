function d = deviceArg(self, device, context)
  quaverton.internal.ensureOpen(self, context);
  d = quaverton.internal.deviceNumber(device, context);
end
