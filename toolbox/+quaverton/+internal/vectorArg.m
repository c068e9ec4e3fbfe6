function v = vectorArg(value, context, what)
  if ~(isnumeric(value) || islogical(value)) || ~isreal(value) || numel(value) ~= 3
    error('quaverton:Controller:badArgument', ...
          '%s: the %s must be three numbers [x y z] in micrometres.', context, what);
  end
  v = double(value(:)');
end
