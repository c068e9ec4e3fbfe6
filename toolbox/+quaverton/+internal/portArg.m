function port = portArg(port)
  if isa(port, 'string') && isscalar(port)
    port = char(port);
  end
  if ischar(port)
    digits = regexp(port, '^\s*(?:[Cc][Oo][Mm])?(\d{1,3})\s*$', 'tokens', 'once');
    if isempty(digits)
      error('quaverton:Controller:badArgument', ['quaverton.Controller: the port must be ' ...
            'a number from 1 to 255 or its name, e.g. 3, ''3'' or ''COM3''.']);
    end
    port = str2double(digits{1});
  end
  if ~quaverton.internal.isWholeNumber(port) || port < 1 || port > 255
    error('quaverton:Controller:badArgument', ...
          'quaverton.Controller: the port must be a whole number from 1 to 255 (3 for COM3).');
  end
  port = double(port);
end
