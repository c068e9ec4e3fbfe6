% bench_rows  The BENCH lines of scripts/bench.sh's table from the benchmarks' JSON files and the
% Octave benches' output, all in folder `dir`: one line per figure, "BENCH|figure|measured|floor|
% ratio", the ratio being measured over floor.
function bench_rows(dir)
  motion = benchmarks(fullfile(dir, 'motion.json'));
  coordination = benchmarks(fullfile(dir, 'coordination.json'));
  idle = benchmarks(fullfile(dir, 'lifecycle.json'));
  floor = benchmarks(fullfile(dir, 'idle_floor.json'));
  octave = fileread(fullfile(dir, 'octave.txt'));

  % The cached position query and the class's reads, as the Octave benches printed them.
  for line = regexp(octave, '^BENCH\|[^\n]*', 'match', 'lineanchors')
    printf('%s\n', line{1});
  end

  % Moves: from C++ back to back, then from Octave, against the protocol's floor and against that
  % floor with the serial port's read and discard rules.
  b = pick(motion, 'BM_SetCurrentPositionBackToBack');
  row('move, SetCurrentPosition from C++ back to back', b.mean_ms, b.floor_ms, 'protocol', 'ms');
  row('move, SetCurrentPosition from C++ back to back', b.mean_ms, b.with_serial_port_ms, ...
      'protocol and serial port rules', 'ms');
  pattern = ['^\s*(poller still parked|poller cycle waited out)\s+(\d+) calls, median ([\d.]+) ', ...
             'ms; floor ([\d.]+) ms \(ratio [\d.]+\), with the port''s read rules ([\d.]+) ms'];
  for m = regexp(octave, pattern, 'tokens', 'lineanchors')
    t = m{1};
    what = sprintf('move, SetCurrentPosition from Octave, %s (%s calls)', t{1}, t{2});
    row(what, str2double(t{3}), str2double(t{4}), 'protocol', 'ms');
    row(what, str2double(t{3}), str2double(t{5}), 'protocol and serial port rules', 'ms');
  end

  % Linked moves, one unit and a pair.
  for k = 1:numel(coordination)
    b = coordination{k};
    if strncmp(b.name, 'BM_LinkedMove', 13)
      what = sprintf('linked move, %d follower%s (%s)', b.k, ifelse(b.k > 1, 's', ''), ...
                     regexprep(b.name, '^BM_LinkedMove/(on_A:\d+/on_B:\d+).*', '$1'));
      row(what, b.mean_ms, b.floor_ms, 'protocol', 'ms');
      row(what, b.mean_ms, b.with_serial_port_ms, 'protocol and serial port rules', 'ms');
    end
  end

  % Idle units: the module's processor share per unit against bare pollers at the same cadence.
  for n = [1 8]
    m = pick(idle, sprintf('BM_IdleUnitsProcessorShare/%d/', n));
    f = pick(floor, sprintf('BM_IdleFloorProcessorShare/%d/', n));
    row(sprintf('idle processor time per unit, %d unit%s', n, ifelse(n > 1, 's', '')), ...
        m.core_share_per_unit_pct, f.core_share_per_unit_pct, 'bare poller, same cadence', ...
        '% of a core');
  end

  % Poll cadence: one unit against the protocol and the port's rules; eight against one.
  one = pick(coordination, 'BM_PollCadence/1/');
  eight = pick(coordination, 'BM_PollCadence/8/');
  row('poll interval, 1 unit', one.interval_ms, one.with_serial_port_ms, ...
      'protocol and serial port rules', 'ms');
  row('poll interval, 8 units (mean of the units)', eight.interval_ms, one.interval_ms, ...
      '1 unit, same run', 'ms');
  row('poll interval, 8 units (slowest unit)', eight.slowest_unit_ms, one.interval_ms, ...
      '1 unit, same run', 'ms');
end

function row(what, measured, floor, floor_name, unit)
  printf('BENCH|%s|%s %s|%s %s (%s)|%.2f\n', what, number(measured), unit, number(floor), unit, ...
         floor_name, measured / floor);
end

function text = number(v)
  if abs(v) >= 100
    text = sprintf('%.0f', v);
  else
    text = sprintf('%.3g', v);
  end
end

function list = benchmarks(file)
  data = jsondecode(fileread(file));
  list = data.benchmarks;
  if isstruct(list)
    list = num2cell(list);
  end
end

function b = pick(list, prefix)
  for k = 1:numel(list)
    if strncmp(list{k}.name, prefix, numel(prefix))
      b = list{k};
      return;
    end
  end
  error('no benchmark %s in the results', prefix);
end

function v = ifelse(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end
