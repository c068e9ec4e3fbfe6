function ensureOpen(self, context)
  % The handle must still name this port's unit: CloseUnit, or `clear QuavertonMex` (which
  % closes every unit), frees it for whichever port is opened next.
  if ~self.IsOpen
    quaverton.internal.closedError(context, self.Port);
  end
end
