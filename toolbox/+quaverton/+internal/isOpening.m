function ok = isOpening(opening)
  % The unit that an object's Opening ([handle port generation]) names is open: the handle is
  % still the port's unit, and of the object's generation.
  ok = opening(1) > 0 && QuavertonMex('GetUnitPort', opening(1)) == opening(2) && ...
       quaverton.internal.owners(opening(1), opening(3)) > 0;
end
