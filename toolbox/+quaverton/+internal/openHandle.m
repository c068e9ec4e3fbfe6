function h = openHandle(opening, context)
  % ensureOpen for a read that has the object's Opening at hand; the handle.
  h = opening(1);
  if ~quaverton.internal.isOpening(opening)
    quaverton.internal.closedError(context, opening(2));
  end
end
