function selectSettled(self, context, d)
  % Selects d unless it is active, and then gives the controller its 200 ms before a move.
  if quaverton.internal.selectDevice(self, context, d)
    pause(quaverton.Controller.SelectSettleS);
  end
end
