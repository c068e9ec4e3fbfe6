function s = fmtArg(v)
  s = sprintf('[%g %g %g]', v(1), v(2), v(3));
end
