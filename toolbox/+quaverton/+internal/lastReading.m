function m = lastReading(opening, device, context)
  % measuredRow for position and realPosition (device [] the active one) with the checks of
  % deviceOrActive, the open check made once, and the status asked for only after an answer a
  % failure gives (all -1 for no unit or device, -1 for the active device).
  h = quaverton.internal.openHandle(opening, context);
  if isempty(device) && isnumeric(device)
    d = QuavertonMex('GetCurrentDevice', h);
    if d < 0
      quaverton.internal.check(context, 'GetCurrentDevice', d);
    end
  else
    d = quaverton.internal.deviceNumber(device, context);
  end
  m = QuavertonMex('GetMeasuredPosition', h, d);
  if m(8) < 0
    quaverton.internal.check(sprintf('%s(%d)', context, d), 'GetMeasuredPosition', m);
  end
end
