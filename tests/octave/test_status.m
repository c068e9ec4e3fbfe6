% test_status  GetLastStatus explains what the call before it came to, with the answers of the
% calls unchanged: the open failures, refused moves, bad handles and arguments, and a controller
% that stops answering.
% sim: --com 3 --devices 1,2 --pos 2:399000,160000,80000
% sim: --com 5
% sim: --com 6
function test_status()
  open_failures();
  h = QuavertonMex('InitializeUnit', 3);
  assert(h == 1);
  expect_status('', '');
  unwind_protect
    refusals(h);
    linked_follower_that_stays(h);
    unanswered(h);
  unwind_protect_cleanup
    QuavertonMex('CloseUnit', h);
  end_unwind_protect
end

function open_failures()
  % COM6 is held by another program: flock(1) keeps its device locked, as a second session would.
  ports = getenv('QUAVERTON_PORT_DIR');
  link = fullfile(ports, 'COM6');
  [~, pid] = system(sprintf('flock -n %s sleep 60 >/dev/null 2>&1 & echo $!', link));
  pause(0.3);
  sim_control(5, 'silent on');  % COM5: a device that never answers
  % COM8: the link a simulator killed with -9 leaves behind, leading nowhere.
  gone = fullfile(ports, 'pts-gone');
  [err, msg] = symlink(gone, fullfile(ports, 'COM8'));
  assert(err == 0, msg);
  unwind_protect
    simulator = sprintf('quaverton-sim --port-dir %s --com 7', ports);
    cases = {
      % port  answer  identifier                  message holds
      7,      2,      'QuavertonMex:noSuchPort',   'COM7 does not exist'
      7,      2,      'QuavertonMex:noSuchPort',   ['no COM7 in the port folder ' ports]
      7,      2,      'QuavertonMex:noSuchPort',   simulator
      8,      2,      'QuavertonMex:staleLink',    ['COM8 leads to ' gone ', where nothing is']
      6,      5,      'QuavertonMex:portInUse',    'COM6 is in use'
      5,      -1,     'QuavertonMex:noController', 'No controller answered on COM5'
      NaN,    2,      'QuavertonMex:badArgument',  'InitializeUnit'
    };
    for k = 1:rows(cases)
      [port, answer, id, text] = cases{k, :};
      r = QuavertonMex('InitializeUnit', port);
      assert(r == answer, 'InitializeUnit(%g) answered %g', port, r);
      expect_status(id, text);
    end
  unwind_protect_cleanup
    system(sprintf('kill %s', strtrim(pid)));
    sim_control(5, 'silent off');
  end_unwind_protect
end

function refusals(h)
  nan3 = [NaN 0 0];
  cases = {
    % call                                           answer  identifier                       message holds
    {'SetCurrentPosition', h, 1, 30000, 10, 10},      -1,  'QuavertonMex:beyondTravel',   'device 1 on COM3'
    {'SetCurrentPosition', h, 1, nan3(1), 10, 10},    -1,  'QuavertonMex:notANumber',     'not a finite number'
    {'SetRealPosition', h, 1, 10, Inf, 10},           -1,  'QuavertonMex:notANumber',     'SetRealPosition'
    {'SetCurrentPosition', h, 2, 10, 10, 10},         -1,  'QuavertonMex:notActive',      '(device 1 is)'
    {'SetCurrentPosition', h, 3, 10, 10, 10},         -1,  'QuavertonMex:notConnected',   'device 3'
    {'SetCurrentPosition', 4, 1, 10, 10, 10},         -1,  'QuavertonMex:noSuchUnit',     'InitializeUnit'
    {'GetCurrentPosition', 4, 1},                     [-1 -1 -1], 'QuavertonMex:noSuchUnit', 'handle'
    {'GetCurrentPosition', h, 0},                     [-1 -1 -1], 'QuavertonMex:noSuchDevice', '1 to 4'
    {'SetCurrentPosition', h, 1},                     -1,  'QuavertonMex:tooFewArguments', 'takes 5 arguments'
    {'SetDeviceAngle', h, 1, NaN},                    -1,  'QuavertonMex:badArgument',    'SetDeviceAngle'
    {'SetLinkXY', h, 'x'},                            -1,  'QuavertonMex:badArgument',    'SetLinkXY'
    {'SetDiagonalMode', h, 1, 45, 45},                -1,  'QuavertonMex:badArgument',    'mode must be text'
    {'CalibrateSet', h, 4},                           -1,  'QuavertonMex:badArgument',    'CalibrateSet'
    {'SetDualUnits', h, 6},                           -1,  'QuavertonMex:noSuchUnit',     'SetDualUnits'
    {'Nope'},                                         -999, 'QuavertonMex:unknownCommand', '''Nope'''
    {42},                                             -999, 'QuavertonMex:unknownCommand', 'command name as text'
    {'GetCurrentDevice', h},                          1,   '',                            ''
    {'GetUnitPort', h},                               3,   '',                            ''
    {'GetUnitPort', 7},                               -1,  'QuavertonMex:noSuchUnit',     'GetUnitPort'
    % The port as the last argument of a query: the unit under the handle must be on it.
    {'GetUnitState', h, 3},                           [1 1 1 1 0 0], '',                  ''
    {'GetUnitState', h},                              [1 1 1 1 0 0], '',                  ''
    {'GetMeasuredPosition', h, 1, 5},                 -ones(1, 8), 'QuavertonMex:noSuchUnit', 'no unit open on COM5'
    {'GetUnitState', h, 4},                           -ones(1, 6), 'QuavertonMex:noSuchUnit', 'COM4'
    {'GetUnitState', h, NaN},                         -ones(1, 6), 'QuavertonMex:noSuchUnit', 'no open unit'
    % The queries of old answer as they always have, whatever follows their arguments.
    {'GetCurrentDevice', h, 4},                       1,   '',                            ''
    {'GetDeviceStatus', h, NaN},                      1,   '',                            ''
    {'SetCurrentDevice', h, 3},                       0,   'QuavertonMex:notConnected',   'SetCurrentDevice'
  };
  before = QuavertonMex('GetCurrentPosition', h, 1);
  for k = 1:rows(cases)
    [call, answer, id, text] = cases{k, :};
    r = QuavertonMex(call{:});
    assert(isequal(r, answer), 'case %d answered %s', k, mat2str(r));
    expect_status(id, text);
    expect_status(id, text);  % asking again reports the same call
  end
  % The refused moves left the cache alone; a good one leaves no status. (The select of device 3
  % made it the module's active device until the poller finds device 1 selected: select it.)
  assert(isequal(QuavertonMex('GetCurrentPosition', h, 1), before));
  assert(QuavertonMex('SetCurrentDevice', h, 1) == 0);
  assert(QuavertonMex('SetCurrentPosition', h, 1, 10000, 10000, 5000) == 0);
  expect_status('', '');
  % With one output, the identifier alone.
  QuavertonMex('SetCurrentPosition', h, 1, NaN, 0, 0);
  assert(strcmp(QuavertonMex('GetLastStatus'), 'QuavertonMex:notANumber'));
  % A call without a command name raises its error, and the status is that call's.
  try
    QuavertonMex();
  catch
  end
  expect_status('QuavertonMex:unknownCommand', 'command name');
end

function linked_follower_that_stays(h)
  % Device 2 stands 1000 microsteps short of the end of X: linked to device 1, which moves
  % 3200 microsteps on, it cannot follow. Device 1's move is made (0), the status names device 2.
  assert(QuavertonMex('SetLinkXY', h, 3) == 0);
  p = QuavertonMex('GetCurrentPosition', h, 1);
  assert(QuavertonMex('SetCurrentPosition', h, 1, p(1) + 200, p(2), p(3)) == 0);
  expect_status('QuavertonMex:followerRefused', 'linked device 2 on COM3 did not follow');
  assert(QuavertonMex('SetLinkXY', h, 0) == 0);
  assert(isequal(QuavertonMex('GetCurrentPosition', h, 2), [24937.5 10000 5000]));
end

function unanswered(h)
  % A controller that stops answering: a select goes unanswered, answers 0 as always, and the
  % status says what happened.
  sim_control(3, 'silent on');
  unwind_protect
    assert(QuavertonMex('SetCurrentDevice', h, 1) == 0);
    expect_status('QuavertonMex:noReply', 'device select (I)');
  unwind_protect_cleanup
    sim_control(3, 'silent off');
  end_unwind_protect
end

function expect_status(id, text)
  [got_id, message] = QuavertonMex('GetLastStatus');
  assert(ischar(got_id) && ischar(message));
  assert(strcmp(got_id, id), 'status %s (%s), expected %s', got_id, message, id);
  if isempty(text)
    assert(isempty(message), 'message "%s" after success', message);
  else
    assert(!isempty(strfind(message, text)), 'message "%s" lacks "%s"', message, text);
  end
end
