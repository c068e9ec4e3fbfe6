function s = axisNames(which)
  names = {'X', 'Y', 'Z'};
  s = strjoin(names(which), ', ');
end
