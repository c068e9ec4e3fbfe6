function s = portLinkTarget(port)
  [status, out] = system(sprintf('readlink -f "%s"', quaverton.internal.portLinkPath(port)));
  s = strtrim(out);
  if status ~= 0 || isempty(s)
    s = quaverton.internal.portLinkPath(port);
  end
end
