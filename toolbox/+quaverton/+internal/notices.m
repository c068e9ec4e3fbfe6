function shown = notices(h, before)
  % Shows what unit h saw on its own since the last look, each notice once, as a warning whose
  % identifier is quaverton:Controller:notice:<the module's mnemonic>; before ('' by default) is
  % printed ahead of the first one (a wait's progress line ends first). Raises nothing itself: a
  % notice is no command's outcome (unless the user's warning state makes its warning an error).
  if nargin < 2
    before = '';
  end
  shown = 0;
  % The unit keeps 32; one more tells how many went.
  for k = 1:40
    [n, id, msg] = QuavertonMex('TakeNotice', h);
    if n(1) <= 0
      return;
    end
    if shown == 0
      fprintf('%s', before);
      % The warning stands for itself: no "called from" lines of the class's functions.
      trace = warning('query', 'backtrace');
      warning('off', 'backtrace');
      restore = onCleanup(@() warning(trace.state, 'backtrace'));
    end
    word = 'notice';
    if ischar(id) && ~isempty(id)
      word = regexprep(id, '^.*:', '');
    end
    text = sprintf('%s (%.1f s ago)', quaverton.internal.classWords(msg, 'TakeNotice'), n(2));
    shown = shown + 1;
    warning(['quaverton:Controller:notice:' word], '%s', text);
  end
end
