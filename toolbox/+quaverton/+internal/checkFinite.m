function checkFinite(context, t, what)
  % A target (or displacement) that is NaN or Inf on an axis, refused before anything is sent.
  if nargin < 3
    what = 'target';
  end
  if ~all(isfinite(t))
    error('QuavertonMex:notANumber', ...
        '%s: the %s is not a finite number on %s. Nothing was sent.', ...
          context, what, quaverton.internal.axisNames(~isfinite(t)));
  end
end
