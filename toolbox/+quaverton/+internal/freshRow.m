function m = freshRow(self, context, d)
  % A reading of d taken now, active or not (0.3 s for the active device, about 1 s for
  % another: the module selects d, reads it and selects the active device again, unseen).
  m = quaverton.internal.unitCall(self, context, 'ReadMeasuredPosition', d, self.Port);
end
