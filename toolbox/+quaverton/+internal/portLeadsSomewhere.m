function yes = portLeadsSomewhere(port)
  % On Linux and macOS: the port's link leads to something that exists, so "no such port"
  % means that it is no serial device.
  yes = ~ispc() && exist(quaverton.internal.portLinkPath(port), 'file') ~= 0;
end
