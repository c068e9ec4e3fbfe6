% bench_controller_read  The class's reads against the raw module call each rests on.
%
% Run by scripts/bench.sh (through tests/octave/run_octave_test.sh, which starts the simulator).
% Each read of quaverton.Controller is timed as a user calls it, c.position(1) in a loop, in
% alternate blocks with a loop of the raw QuavertonMex call it rests on, so that the machine's
% drift falls on both alike: the figures are the median blocks, the ratio the median of the
% ratios of the pairs of blocks. Port and Handle, which the object holds, are set against the
% module's cheapest query of the unit, GetUnitPort; Firmware against GetVersion, which it was read
% with; StepSizes against the four GetDeviceSettings it is read from (after an open check of one
% GetUnitPort, since they take no port). c.position(1) is also set
% against the query with the port, as the class asks it (the port makes a handle that went to
% another unit answer as none), back to back and spaced: one call every 2 to 20 ms, each timed
% alone, the raw call and the class's in turn, as a live view calls them. Prints a BENCH line for
% the table per read.
% sim: --com 3 --ack-immediate
function bench_controller_read()
  addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'), '-end');
  c = quaverton.Controller(3);
  h = c.Handle;
  clock = tic();
  m = QuavertonMex('GetMeasuredPosition', h, 1);
  while m(8) < 1 && toc(clock) < 5  % a reading of device 1, so that position has one to give
    pause(0.05);
    m = QuavertonMex('GetMeasuredPosition', h, 1);
  end
  assert(m(8) >= 1, 'device 1 was not read within 5 s');

  % read, raw command it rests on
  reads = {'position(1)', 'GetMeasuredPosition'
           'position(1)', 'GetMeasuredPosition, port'
           'position(1)', 'GetCurrentPosition'
           'realPosition(1)', 'GetMeasuredPosition'
           'Port', 'GetUnitPort'
           'Handle', 'GetUnitPort'
           'Firmware', 'GetVersion'
           'StepSizes', 'GetDeviceSettings x4'
           'ConnectedDevices', 'GetDeviceMask'
           'ActiveDevice', 'GetCurrentDevice'
           'Online', 'GetDeviceStatus'
           'IsOpen', 'GetUnitPort'};
  per_block = 2000;
  blocks = 21;
  for r = 1:size(reads, 1)
    timed(c, h, reads{r, 1}, 200);  % both warm
    timed(c, h, reads{r, 2}, 200);
    read = zeros(1, blocks);
    raw = zeros(1, blocks);
    for b = 1:blocks
      read(b) = timed(c, h, reads{r, 1}, per_block);
      raw(b) = timed(c, h, reads{r, 2}, per_block);
    end
    fprintf('BENCH|class read c.%s from Octave|%.2f us|%.2f us (raw %s)|%.2f\n', reads{r, 1}, ...
            median(read) * 1e6, median(raw) * 1e6, raw_call(reads{r, 2}), median(read ./ raw));
  end
  spaced(c, h, 400);
  clear c
end

function spaced(c, h, n)
  % c.position(1) and the raw query with the port, one call at a time with a pause of 2 to 20 ms
  % before each (seeded, so that every run spaces them alike), in turn; the time of an empty
  % tic/toc is taken off both.
  state = rand('state');
  rand('seed', 20);
  gaps = 0.002 + 0.018 * rand(2, n);
  rand('state', state);
  port = c.Port;
  read = zeros(1, n);
  raw = zeros(1, n);
  empty = zeros(1, n);
  for k = 1:n
    pause(gaps(1, k));
    clock = tic();
    v = QuavertonMex('GetMeasuredPosition', h, 1, port);
    raw(k) = toc(clock);
    pause(gaps(2, k));
    clock = tic();
    v = c.position(1);
    read(k) = toc(clock);
    clock = tic();
    empty(k) = toc(clock);
  end
  e = median(empty);
  fprintf(['BENCH|class read c.position(1) from Octave, spaced 2 to 20 ms (median of %d)|' ...
           '%.2f us|%.2f us (raw QuavertonMex(''GetMeasuredPosition'', h, 1, port), spaced ' ...
           'alike)|%.2f\n'], n, (median(read) - e) * 1e6, (median(raw) - e) * 1e6, ...
          (median(read) - e) / (median(raw) - e));
end

function t = timed(c, h, what, n)
  % Seconds per call of n calls of one read, each loop written out so that nothing but the
  % call itself is timed.
  switch what
    case 'position(1)'
      clock = tic();
      for k = 1:n
        v = c.position(1);
      end
    case 'realPosition(1)'
      clock = tic();
      for k = 1:n
        v = c.realPosition(1);
      end
    case 'Port'
      clock = tic();
      for k = 1:n
        v = c.Port;
      end
    case 'Handle'
      clock = tic();
      for k = 1:n
        v = c.Handle;
      end
    case 'Firmware'
      clock = tic();
      for k = 1:n
        v = c.Firmware;
      end
    case 'StepSizes'
      clock = tic();
      for k = 1:n
        v = c.StepSizes;
      end
    case 'ConnectedDevices'
      clock = tic();
      for k = 1:n
        v = c.ConnectedDevices;
      end
    case 'ActiveDevice'
      clock = tic();
      for k = 1:n
        v = c.ActiveDevice;
      end
    case 'Online'
      clock = tic();
      for k = 1:n
        v = c.Online;
      end
    case 'IsOpen'
      clock = tic();
      for k = 1:n
        v = c.IsOpen;
      end
    case {'GetMeasuredPosition', 'GetCurrentPosition'}
      clock = tic();
      for k = 1:n
        v = QuavertonMex(what, h, 1);
      end
    case 'GetMeasuredPosition, port'
      port = c.Port;
      clock = tic();
      for k = 1:n
        v = QuavertonMex('GetMeasuredPosition', h, 1, port);
      end
    case 'GetDeviceSettings x4'
      clock = tic();
      for k = 1:n
        for d = 1:4
          v = QuavertonMex('GetDeviceSettings', h, d);
        end
      end
    otherwise  % the raw queries of the unit that take the handle alone
      clock = tic();
      for k = 1:n
        v = QuavertonMex(what, h);
      end
  end
  t = toc(clock) / n;
end

function s = raw_call(command)
  if any(strcmp(command, {'GetMeasuredPosition', 'GetCurrentPosition'}))
    s = sprintf('QuavertonMex(''%s'', h, 1)', command);
  elseif strcmp(command, 'GetMeasuredPosition, port')
    s = 'QuavertonMex(''GetMeasuredPosition'', h, 1, port)';
  elseif strcmp(command, 'GetDeviceSettings x4')
    s = 'QuavertonMex(''GetDeviceSettings'', h, d) for d = 1:4';
  else
    s = sprintf('QuavertonMex(''%s'', h)', command);
  end
end
