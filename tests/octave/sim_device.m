% sim_device  Where the simulator on COM<com> has device d (microsteps), and whether it moves.
%
%   [counts, moving] = sim_device(com, d)
function [counts, moving] = sim_device(com, d)
  for line = sim_control(com, 'state')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) >= 7 && strcmp(parts{1}, 'device') && str2double(parts{2}) == d
      counts = str2double(parts(4:6));
      moving = !strcmp(parts{7}, 'idle');
      return;
    end
  end
  error('no device %d in the simulator state', d);
end
