function ok = isRealNumber(x)
  ok = isnumeric(x) && isscalar(x) && isreal(x);
end
