function m = measuredRow(self, context, d)
  % [X Y Z realX realY realZ age readings]: the controller's last reading of device d.
  m = quaverton.internal.unitCall(self, context, 'GetMeasuredPosition', d);
end
