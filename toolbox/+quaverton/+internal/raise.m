function raise(context, command, answer, id, msg)
  % Raises the status id/msg of a module call, or what its answer alone says.
  if ~ischar(id)
    id = '';
  end
  if isempty(id)
    [id, msg] = quaverton.internal.statusFromAnswer(command, answer);
  end
  if ~isempty(id)
    error(id, '%s: %s', context, quaverton.internal.classWords(msg, command));
  end
end
