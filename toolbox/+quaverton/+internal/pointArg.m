function p = pointArg(point, context)
  if ~quaverton.internal.isWholeNumber(point) || point < 1 || point > 3
    error('quaverton:Controller:badArgument', '%s: the point must be 1, 2 or 3.', context);
  end
  p = double(point);
end
