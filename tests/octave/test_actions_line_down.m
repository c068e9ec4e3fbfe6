% sim: --com 3 --devices 1
% Actions on a pulled line keep their answers (the home and the centre count the reply bytes
% that came: none; the work position gives up), say why in the status, and do not wait: the
% work position does not wait out its 90 s for a home that was never sent.
function test_actions_line_down()
  h = QuavertonMex('InitializeUnit', 3);
  assert(h >= 1 && h <= 8, 'open COM3: %d', h);
  cleanup = onCleanup(@() QuavertonMex('CloseUnit', h));
  sim_control(3, 'drop');
  % {command, answer}
  cases = {'CommandHome', 0; 'CommandCenter', 0; 'CommandWorkPos', -1};
  for k = 1:rows(cases)
    [name, answer] = cases{k, :};
    t = tic();
    r = QuavertonMex(name, h);
    took = toc(t);
    [id, message] = QuavertonMex('GetLastStatus');
    assert(r == answer, '%s on a pulled line answered %d', name, r);
    assert(strcmp(id, 'QuavertonMex:lineDown'), '%s: status %s: %s', name, id, message);
    assert(took < 2, '%s took %.2f s', name, took);
  end
  sim_control(3, 'restore');
end
