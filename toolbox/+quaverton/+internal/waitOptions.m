function [timeout, progress] = waitOptions(context, args, timeout, withTimeout)
  % The arguments of a wait after its device: an optional timeout (withTimeout; default
  % `timeout`, also for []), then the option 'Progress' with true or false (the distance left on
  % one line) or a function handle called as f(device, distanceLeft, reading) at each step.
  % progress: [] none, 'line', or the function handle.
  progress = [];
  if withTimeout && ~isempty(args) && ~ischar(args{1})
    if ~isempty(args{1})
      timeout = args{1};
    end
    args = args(2:end);
    if ~isnumeric(timeout) || ~isscalar(timeout) || ~isreal(timeout) || isnan(timeout) ...
       || timeout <= 0
      error('quaverton:Controller:badArgument', ...
            '%s: the timeout must be a positive number of seconds.', context);
    end
  end
  if mod(numel(args), 2) ~= 0 || (~isempty(args) && ...
     (~ischar(args{1}) || ~strcmpi(args{1}, 'Progress') || numel(args) > 2))
    error('quaverton:Controller:badArgument', ...
          '%s: the only option is ''Progress'', followed by true, false or a function handle.', ...
          context);
  end
  if isempty(args)
    return;
  end
  value = args{2};
  if isa(value, 'function_handle')
    progress = value;
  elseif (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) && ...
         ~isnan(value)
    if value
      progress = 'line';
    end
  else
    error('quaverton:Controller:badArgument', ...
          '%s: ''Progress'' takes true, false or a function handle.', context);
  end
end
