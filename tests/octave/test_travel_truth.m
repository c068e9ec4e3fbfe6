% sim: --com 3 --devices 1,2 --speed 2000
% Home of a linked leader is commanded travel: the follower stays where it is and no move is sent
% for it. An emergency stop of a linked move ends it: nothing is sent after the stop.
function test_travel_truth()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'open COM3: %d', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  assert(QuavertonMex('SetLinkXY', h, 3) == 0);
  follower = sim_device(3, 2);
  sim_control(3, 'clear');
  assert(QuavertonMex('CommandHome', h) == 1, 'the home was not acknowledged');
  pause(2);  % the poller reads the leader at rest at the origin, and more
  assert(isequal(sim_device(3, 2), follower), 'the follower moved with the home');
  assert(isempty(sim_frames(3, true)(2:end)), 'something was sent after the home');

  % +8000 um at 2 mm/s: the follower first, then the leader, each after its 2 s wait.
  p = QuavertonMex('GetCurrentPosition', h, 1);
  assert(QuavertonMex('SetCurrentPosition', h, 1, p(1) + 8000, p(2), p(3)) == 0);
  sim_control(3, 'clear');
  assert(QuavertonMex('CommandInterrupt', h) == 1, 'the stop was not acknowledged');
  stopped = [sim_device(3, 1); sim_device(3, 2)];
  pause(2);
  frames = sim_frames(3, true);
  assert(numel(frames) == 1 && frames{1}(1) == 3, '%d frames after the stop', numel(frames));
  assert(isequal([sim_device(3, 1); sim_device(3, 2)], stopped), 'a device moved after the stop');
end
