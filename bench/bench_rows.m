% bench_rows  The BENCH lines of scripts/bench.sh's table from the benchmarks' JSON files and the
% Octave benches' output, all in folder `dir`: one line per figure, "BENCH|figure|measured|floor|
% ratio", the ratio being measured over floor.
function bench_rows(dir)
  motion = benchmarks(fullfile(dir, 'motion.json'));
  coordination = benchmarks(fullfile(dir, 'coordination.json'));
  idle = benchmarks(fullfile(dir, 'lifecycle.json'));
  floor = benchmarks(fullfile(dir, 'idle_floor.json'));
  octave = fileread(fullfile(dir, 'octave.txt'));

  % The Octave benches print their own lines: the cached position query, the class's reads,
  % moves and linked moves as a user calls them, clear with eight units, linked units.
  for line = regexp(octave, '^BENCH\|[^\n]*', 'match', 'lineanchors')
    printf('%s\n', line{1});
  end

  % Moves from C++ back to back, against the protocol's floor and against that floor with the
  % serial port's read and discard rules.
  b = pick(motion, 'BM_SetCurrentPositionBackToBack');
  row('move, SetCurrentPosition from C++ back to back', b.mean_ms, b.floor_ms, 'protocol', 'ms');
  row('move, SetCurrentPosition from C++ back to back', b.mean_ms, b.with_serial_port_ms, ...
      'protocol and serial port rules', 'ms');
  row('move, SetCurrentPosition from C++ back to back', b.mean_ms, b.fresh_burst_ms, ...
      'the same with a query every second', 'ms');
  printf('BENCH|move from C++ back to back: position queries|%.2f a call, longest gap %.0f ms|a query every second|-\n', ...
         b.polls_per_call, b.longest_poll_gap_ms);

  % Linked moves from C++ back to back, one unit and a pair.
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
