function d = deviceNumber(device, context)
  if ~quaverton.internal.isWholeNumber(device) || device < 1 || device > 4
    error('quaverton:Controller:badArgument', ...
          '%s: the device must be a number from 1 to 4.', context);
  end
  d = double(device);
end
