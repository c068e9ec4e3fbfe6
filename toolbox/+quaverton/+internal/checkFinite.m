function checkFinite(context, t)
  if ~all(isfinite(t))
    error('QuavertonMex:notANumber', ...
        '%s: the target is not a finite number on %s. Nothing was sent.', ...
          context, quaverton.internal.axisNames(~isfinite(t)));
  end
end
