% sim: --com 3 --devices 1,2 --speed 2000
% The safe box from MATLAB's side: set, read back, cleared; a move outside refused with its
% identifier and nothing sent; rows that are no box refused.
function test_travel_limits()
  here = fileparts(mfilename('fullpath'));
  addpath(fullfile(here, '..', '..', 'toolbox'), '-end');  % after build/
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'open COM3: %d', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  assert(all(isnan(QuavertonMex('GetTravelLimits', h, 2))), 'a box before any was set');
  assert(QuavertonMex('SetTravelLimits', h, 1, [NaN NaN NaN NaN 4500 Inf]) == 0);
  b = QuavertonMex('GetTravelLimits', h, 1);
  assert(isequal(size(b), [1 6]) && b(5) == 4500 && all(isnan(b([1:4 6]))), mat2str(b));

  p = QuavertonMex('GetCurrentPosition', h, 1);
  sim_control(3, 'clear');
  assert(QuavertonMex('SetCurrentPosition', h, 1, p(1), p(2), 4400) == -1);
  [id, message] = QuavertonMex('GetLastStatus');
  assert(strcmp(id, 'QuavertonMex:outsideLimits'), 'status %s', id);
  assert(!isempty(strfind(message, 'Z = 4400.00')) && !isempty(strfind(message, '4500.00')), ...
         message);
  assert(isempty(sim_frames(3, true)), 'a frame went out');
  assert(isequal(QuavertonMex('GetCurrentPosition', h, 1), p), 'the cache changed');
  assert(QuavertonMex('SetCurrentPosition', h, 1, p(1), p(2), 4500) == 0, 'the boundary');

  bad = {[1 2 3], 'abcdef', [1 2 3 4 5 6] * 1i, [2 1 NaN NaN NaN NaN], int32([1 2 3 4 5 6])};
  for k = 1:numel(bad)
    assert(QuavertonMex('SetTravelLimits', h, 1, bad{k}) == -1, 'row %d taken', k);
  end
  assert(QuavertonMex('GetTravelLimits', h, 1)(5) == 4500, 'a refused row changed the box');
  assert(QuavertonMex('SetTravelLimits', h, 1, []) == 0);
  assert(all(isnan(QuavertonMex('GetTravelLimits', h, 1))), 'not cleared');
  assert(isequal(QuavertonMex('GetTravelLimits', 8, 1), -ones(1, 6)), 'no unit');

  % A box set around another place: the device stands outside, and nothing moves it; the first
  % reading outside is in the log, in the decoder's and the transcript's words, and is a notice of
  % the unit (once), never the status of a command.
  assert(QuavertonMex('SetTravelLimits', h, 1, [NaN 5000 NaN NaN NaN NaN]) == 0);
  pause(0.5);
  QuavertonMex('GetDeviceStatus', h);
  [id, message] = QuavertonMex('GetLastStatus');
  assert(isempty(id), 'a notice became the status of a command: %s %s', id, message);
  [row, id, message] = QuavertonMex('TakeNotice', h);
  assert(isequal(size(row), [1 7]) && row(1) == 1 && row(3) == h && row(4) == 1, mat2str(row));
  % Posted by the first reading after the box (within a poll or two), asked 0.5 s later.
  assert(row(2) > 0.2 && row(2) < 5 && isequal(row(5:6), p(1:2)), 'age or place: %s', ...
         mat2str(row));
  assert(strcmp(id, 'QuavertonMex:outsideLimits'), 'notice %s', id);
  assert(!isempty(strfind(message, 'above its travel limit 5000.00 um')) && ...
         !isempty(strfind(message, 'Nothing was stopped or sent')), message);
  [id, message] = QuavertonMex('GetLastStatus');
  assert(isempty(id), 'TakeNotice: status %s %s', id, message);
  [row, id, message] = QuavertonMex('TakeNotice', h);
  assert(row(1) == 0 && row(3) == h && isempty(id) && isempty(message), 'again: %s', mat2str(row));
  log = quaverton.decodeLog('port', 3);
  k = find(strcmp(log.kind, 'limits'));
  assert(numel(k) == 1, '%d limits lines', numel(k));
  assert(strcmp(log.meaning{k}, 'outside limits') && log.time(k) > 0, log.meaning{k});
  transcript = evalc('quaverton.printLog(''port'', 3)');
  assert(!isempty(strfind(transcript, 'COM3 outside its limits: device 1 X')), transcript);
  assert(isequal(QuavertonMex('GetCurrentPosition', h, 1)(1), p(1)), 'the device moved');
end
