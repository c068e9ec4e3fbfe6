function varargout = unitCall(self, context, command, varargin)
  % One command of this object's unit: the handle goes first; the status is checked afterwards.
  quaverton.internal.ensureOpen(self, context);
  [varargout{1:max(1, nargout)}] = QuavertonMex(command, self.Handle, varargin{:});
  quaverton.internal.check(context, command, varargout{1});
end
