% demo  Shows QuavertonMex answering from Octave: the COM ports, an unknown command, an empty handle.
function demo()
  [count, ports] = QuavertonMex('GetAvailablePorts');
  printf('COM ports found: %d\n', count);
  for p = ports
    if p > 0
      printf('  COM%d  free\n', p);
    else
      printf('  COM%d  in use\n', -p);
    end
  end
  printf('QuavertonMex(''NoSuchCommand'')          -> %d (unknown command)\n', ...
         QuavertonMex('NoSuchCommand'));
  printf('QuavertonMex(''GetVersion'', 1)          -> %d (no unit under handle 1)\n', ...
         QuavertonMex('GetVersion', 1));
  printf('QuavertonMex(''GetCurrentPosition'', 1, 1) -> [%s] (no unit: preset)\n', ...
         num2str(QuavertonMex('GetCurrentPosition', 1, 1)));
  printf('QuavertonMex(''CloseUnit'', 1)           -> %d\n', QuavertonMex('CloseUnit', 1));
end
