function [n, generation] = owners(handle, generation, change, port, fresh)
  % Objects of this session per handle: the same port gives the same handle, and the unit must
  % stay open while any of them uses it. Each opening of a unit under a handle is a generation:
  % a unit that was not open before (fresh), a handle that another port took, or one whose
  % objects were all closed, starts a new one, and objects of an older generation (their unit
  % went with CloseUnit or clear QuavertonMex) count no more. change +1 registers an object of
  % the port and returns its generation; -1 returns the count after the change, or -1 for an
  % object of an older generation; owners(handle, generation) the count alone, or -1.
  % The global QuavertonControllerOpenings holds, per handle, the generation that has objects
  % (0 for none), for the reads' open check; it is written afresh here at every change, and
  % by a check that finds the object open, should it have been cleared (clear global).
  global QuavertonControllerOpenings
  persistent counts ports generations
  if nargin == 2
    % A generation belongs to one port (a handle that another port takes starts a new one).
    if ~isempty(generations) && generations(handle) == generation
      n = counts(handle);
      QuavertonControllerOpenings = generations .* (counts > 0);
    else
      n = -1;
    end
    return;
  end
  if isempty(counts)
    counts = zeros(1, 8);
    ports = zeros(1, 8);
    generations = zeros(1, 8);
  end
  if change > 0
    if fresh || ports(handle) ~= port || counts(handle) == 0
      ports(handle) = port;
      counts(handle) = 0;
      generations(handle) = generations(handle) + 1;
    end
    counts(handle) = counts(handle) + 1;
    n = counts(handle);
    generation = generations(handle);
    QuavertonControllerOpenings = generations .* (counts > 0);
    return;
  end
  if ports(handle) ~= port || generations(handle) ~= generation
    n = -1;
    return;
  end
  counts(handle) = max(0, counts(handle) + change);
  n = counts(handle);
  QuavertonControllerOpenings = generations .* (counts > 0);
end
