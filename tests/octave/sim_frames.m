% sim_frames  The frames the simulator on COM<com> received since its records were last cleared.
%
%   frames = sim_frames(com) returns a cell array of uint8 rows, in arrival order; with a second
%   argument, only the frames that are not position queries ('C').
function frames = sim_frames(com, without_queries)
  frames = {};
  for line = sim_control(com, 'frames')
    parts = strsplit(strtrim(line{1}));
    if numel(parts) < 4 || !strcmp(parts{1}, 'frame')
      continue;
    end
    bytes = uint8(hex2dec(parts(4:end)))';
    if nargin > 1 && without_queries && bytes(1) == 'C'
      continue;
    end
    frames{end + 1} = bytes;
  end
end
