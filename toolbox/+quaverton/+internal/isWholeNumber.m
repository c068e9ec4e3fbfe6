function ok = isWholeNumber(x)
  ok = isnumeric(x) && isscalar(x) && isreal(x) && isfinite(x) && x == fix(x);
end
