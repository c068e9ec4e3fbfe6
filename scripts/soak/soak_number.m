% soak_number  A count from the environment (soak.sh passes the reduced forms this way).
function n = soak_number(name, default)
  text = getenv(name);
  n = default;
  if !isempty(text)
    n = str2double(text);
    assert(isfinite(n) && n >= 1 && n == fix(n), '%s=%s is no count', name, text);
  end
end
