% sim_frame_records  The frames other than position queries that the simulator on COM<com>
% received since its records were last cleared, with their arrival times.
%
%   frames = sim_frame_records(com) returns a struct array with the fields first and last (the
%   arrival of the first and last byte, seconds on the simulator's clock) and bytes (uint8 row).
function frames = sim_frame_records(com)
  frames = struct('first', {}, 'last', {}, 'bytes', {});
  for line = sim_control(com, 'frames')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) >= 4 && strcmp(parts{1}, 'frame') && !strcmp(parts{4}, '43')
      frames(end + 1) = struct('first', str2double(parts{2}), 'last', str2double(parts{3}), ...
                               'bytes', uint8(hex2dec(parts(4:end)))');
    end
  end
end
