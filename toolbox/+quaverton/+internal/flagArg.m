function f = flagArg(flag, context)
  if ~(isnumeric(flag) || islogical(flag)) || ~isscalar(flag) || ~isreal(flag) || isnan(flag)
    error('quaverton:Controller:badArgument', '%s: the flag must be true or false.', context);
  end
  f = double(flag ~= 0);
end
