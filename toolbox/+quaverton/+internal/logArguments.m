function [source, args] = logArguments(reader, source, args, count)
  % The source and the options of a log reader (decodeLog, printLog) called as reader(source,
  % name, value, ...) or with its options alone, reader(name, value, ...): options alone (an even
  % count of arguments, the first an option's name) read the usual log (source '').
  named = ischar(source) && any(strcmpi(source, {'port', 'from', 'to', 'queries', 'session'}));
  if named && mod(count, 2) == 1
    error(sprintf('quaverton:%s:badArgument', reader), ...
          '%s: options come as name, value pairs (after the file name, or alone)', reader);
  end
  if named
    args = [{source}, args];
    source = '';
  end
end
