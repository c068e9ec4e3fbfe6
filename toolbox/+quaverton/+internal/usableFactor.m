function f = usableFactor(f)
  f = double(f);
  if ~isfinite(f) || f <= 0
    f = 1;
  end
end
