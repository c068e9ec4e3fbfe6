function s = fmtUm(v)
  s = sprintf('[%.2f %.2f %.2f]', v(1), v(2), v(3));
end
