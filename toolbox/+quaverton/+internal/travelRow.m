function travel = travelRow(self, context, d)
  % [phase targetX targetY targetZ readings]: the module's account of d's last travel (phase
  % 0 none, 1 on its way to the target sent, 2 read there, 3 at rest short of it, 4 on its way
  % where the controller chose or stopping, 5 at rest there).
  travel = quaverton.internal.unitCall(self, context, 'GetTravelState', d);
end
