function check(context, command, answer)
  % Raises the status of the module call just made, if it went wrong.
  try
    [id, msg] = QuavertonMex('GetLastStatus');
  catch
    id = '';  % a module without the status channel
    msg = '';
  end
  quaverton.internal.raise(context, command, answer, id, msg);
end
