% bench_decode_log  The serial-log decoder on an hour of eight polling units (about 270000 lines,
% made by make_serial_log): quaverton.decodeLog and quaverton.printLog in lines a second against
% the floor of 50000, decodeLog's time against Octave's own read and split of the same file, and
% the peak memory of each in a fresh Octave against the file's size.
%
% Run by scripts/bench.sh (through tests/octave/run_octave_test.sh). Prints BENCH lines.
function bench_decode_log()
  here = fileparts(mfilename('fullpath'));
  toolbox = fullfile(here, '..', '..', 'toolbox');
  addpath(toolbox, '-end');
  file = [tempname() '.txt'];
  cleanup = onCleanup(@() delete(file));
  lines = make_serial_log(file, 8, 1);
  info = dir(file);
  mb = info.bytes / 1e6;
  floor = 50000;

  % Best of three, each after a warm-up run.
  quaverton.decodeLog(file);
  [split, decode, print] = deal(inf);
  for k = 1:3
    t = tic;
    parts = strsplit(fileread(file), "\n");
    split = min(split, toc(t));
    t = tic;
    log = quaverton.decodeLog(file);
    decode = min(decode, toc(t));
    t = tic;
    text = quaverton.printLog(log);
    print = min(print, toc(t));
  end
  clear parts text;
  printf('decoder: %d lines, %.1f MB; read and split %.2f s, decodeLog %.2f s, printLog %.2f s\n', ...
         lines, mb, split, decode, print);
  row(sprintf('serial log decoder, decodeLog (%d lines: 8 units, 1 h)', lines), lines / decode, ...
      floor, 'lines/s', 'floor', lines / decode / floor);
  row('serial log transcript, printLog (routine queries collapsed)', lines / print, floor, ...
      'lines/s', 'floor', lines / print / floor);
  row('decodeLog time against Octave''s fileread and strsplit of the file', decode, split, 's', ...
      'read and split', decode / split);

  % Peak memory, each in an Octave of its own: above what Octave holds at its start.
  if exist('/proc/self/status', 'file')
    base = peak(toolbox, file, '1;');
    plain = peak(toolbox, file, 'parts = strsplit(fileread(f), "\n");') - base;
    decoded = peak(toolbox, file, 'log = quaverton.decodeLog(f);') - base;
    printf('decoder: peak memory above a fresh Octave: read and split %.0f MB, decodeLog %.0f MB\n', ...
           plain, decoded);
    row('decodeLog peak memory against the file''s size', decoded, mb, 'MB', 'file', decoded / mb);
    row('decodeLog peak memory against fileread and strsplit', decoded, plain, 'MB', ...
        'read and split', decoded / plain);
  end
end

function mb = peak(toolbox, file, code)
  script = sprintf(['addpath(''%s''); f = ''%s''; %s ' ...
                    's = fileread(''/proc/self/status''); ' ...
                    'printf(''PEAK %%s\\n'', regexp(s, ''VmHWM:\\s*(\\d+)'', ''tokens'', ''once''){1});'], ...
                   toolbox, file, code);
  [status, out] = system(sprintf('octave-cli --no-gui --norc --no-history --eval "%s"', ...
                                 strrep(script, '"', '\"')));
  tok = regexp(out, 'PEAK (\d+)', 'tokens', 'once');
  assert(status == 0 && !isempty(tok), 'peak memory: %s', out);
  mb = str2double(tok{1}) * 1024 / 1e6;
end

function row(what, measured, floor, unit, floor_name, ratio)
  printf('BENCH|%s|%s %s|%s %s (%s)|%.2f\n', what, number(measured), unit, number(floor), unit, ...
         floor_name, ratio);
end

function text = number(v)
  if abs(v) >= 100
    text = sprintf('%.0f', v);
  else
    text = sprintf('%.3g', v);
  end
end
