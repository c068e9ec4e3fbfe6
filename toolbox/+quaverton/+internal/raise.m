function raise(context, command, answer, id, msg)
  % Raises the status id/msg of a module call, or what its answer alone says. The refusals that
  % this class named before the module made them keep the class's identifiers.
  if ~ischar(id)
    id = '';
  end
  if isempty(id)
    [id, msg] = quaverton.internal.statusFromAnswer(command, answer);
  end
  if isempty(id)
    return;
  end
  switch id
    case 'QuavertonMex:negativeTarget'
      id = 'quaverton:Controller:negativeTarget';
    case 'QuavertonMex:noReading'
      id = 'quaverton:Controller:noReading';
  end
  error(id, '%s: %s', context, quaverton.internal.classWords(msg, command));
end
