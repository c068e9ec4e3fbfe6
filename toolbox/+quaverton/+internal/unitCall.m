function varargout = unitCall(self, context, command, varargin)
  % One command of this object's unit: the handle goes first; the unit's notices are shown, then
  % the status is checked. A notice that the user's warning state turns into an error (warning
  % ('error', id)) is raised only when the command itself did not fail: the command's own error
  % is what its caller must see.
  quaverton.internal.ensureOpen(self, context);
  [varargout{1:max(1, nargout)}] = QuavertonMex(command, self.Handle, varargin{:});
  [id, msg] = QuavertonMex('GetLastStatus');
  noticed = [];
  try
    quaverton.internal.notices(self.Handle);
  catch err
    noticed = err;
  end
  quaverton.internal.raise(context, command, varargout{1}, id, msg);
  if ~isempty(noticed)
    rethrow(noticed);
  end
end
