function s = readText(row)
  % Where a wait step's row (JudgeWait) last read its device, as a message says it.
  if isnan(row(2))
    s = 'was not read since it was last selected';
  else
    s = sprintf('was last read at %s um', quaverton.internal.fmtUm(row(2:4)));
  end
end
