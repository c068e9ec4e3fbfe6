function link = portLinkPath(port)
  folder = getenv('QUAVERTON_PORT_DIR');
  if isempty(folder)
    folder = fullfile(getenv('HOME'), '.quaverton', 'ports');
  end
  link = fullfile(folder, sprintf('COM%d', port));
end
