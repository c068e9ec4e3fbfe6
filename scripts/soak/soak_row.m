% soak_row  One row of the soak's closing table: prints it on a line of its own for soak.sh.
%
%   ok = soak_row(part, what, value, bound, ok) prints "SOAK|part|what|value|bound|pass" (or
%   "FAIL"); value and bound are text, or numbers printed as seconds.
function ok = soak_row(part, what, value, bound, ok)
  printf('SOAK|%s|%s|%s|%s|%s\n', part, what, as_text(value), as_text(bound), ...
         ifelse_text(ok, 'pass', 'FAIL'));
  fflush(stdout);
end

function text = as_text(v)
  if ischar(v)
    text = v;
  else
    text = sprintf('%.3f s', v);
  end
end

function text = ifelse_text(ok, yes, no)
  if ok
    text = yes;
  else
    text = no;
  end
end
