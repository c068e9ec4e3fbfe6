function r = realFrame(t, handedness, angle)
  % A device-frame point [x y z] (um) in the real frame of a device with this handedness (1, or
  % -1 left-handed: X mirrored) and device angle (degrees, about Z), as the module's readings
  % give both frames.
  x = handedness * t(1);
  r = [cosd(angle) * x - sind(angle) * t(2), sind(angle) * x + cosd(angle) * t(2), t(3)];
end
