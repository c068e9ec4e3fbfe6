function varargout = unitCall(self, context, command, varargin)
  % One command of this object's unit: the handle goes first; the unit's notices are shown, then
  % the status is checked.
  quaverton.internal.ensureOpen(self, context);
  [varargout{1:max(1, nargout)}] = QuavertonMex(command, self.Handle, varargin{:});
  [id, msg] = QuavertonMex('GetLastStatus');
  quaverton.internal.notices(self.Handle);
  quaverton.internal.raise(context, command, varargout{1}, id, msg);
end
