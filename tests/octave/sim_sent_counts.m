% sim_sent_counts  The counts of the last move frame the simulator on COM<com> received since its
% records were last cleared (an error when there is none).
%
%   counts = sim_sent_counts(com)   [x y z] microsteps
function counts = sim_sent_counts(com)
  frames = sim_frame_records(com);
  moves = frames(arrayfun(@(f) f.bytes(1) == 'M', frames));
  assert(!isempty(moves), 'no move frame');
  counts = double(typecast(moves(end).bytes(2:13), 'uint32'));
end
