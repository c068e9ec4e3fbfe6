% demo  Drives one device of a (simulated) controller from Octave and plots what the poller saw.
%
%   demo(port, pngPath) opens the controller on COM<port>, shows firmware, devices and
%   positions, moves the active device in the device frame and in the real frame, sends a
%   straight-line move, homes it and closes the unit. Positions are sampled from the poller's
%   cache while the device travels, printed as a short transcript and plotted into pngPath.
function demo(port, pngPath)
  t0 = tic();
  samples = zeros(0, 4);   % [t x y z]
  marks = {};              % {t, label}

  [count, ports] = QuavertonMex('GetAvailablePorts');
  printf('ports            %d found:%s\n', count, sprintf(' COM%d', abs(ports)));

  printf('unknown command  -> %d, a handle with no unit -> %d\n', ...
         QuavertonMex('NoSuchCommand'), QuavertonMex('GetVersion', 8));

  h = QuavertonMex('InitializeUnit', port);
  if h < 1
    error('demo: InitializeUnit(%d) answered %d', port, h);
  end
  cleaner = onCleanup(@() QuavertonMex('CloseUnit', h));
  printf('InitializeUnit   COM%d -> handle %d\n', port, h);
  printf('firmware         %.2f\n', QuavertonMex('GetVersion', h) / 100);
  mask = QuavertonMex('GetDeviceMask', h);
  d = QuavertonMex('GetCurrentDevice', h);
  printf('devices          connected [%s], active %d\n', num2str(mask), d);
  for k = find(mask)
    printf('  device %d       at %s um\n', k, fmt(QuavertonMex('GetCurrentPosition', h, k)));
  end

  % Device frame: a move of 2 mm in X and 1 mm in Y.
  p = QuavertonMex('GetCurrentPosition', h, d);
  target = p + [2000 1000 0];
  mark('device-frame move');
  r = QuavertonMex('SetCurrentPosition', h, d, target(1), target(2), target(3));
  printf('SetCurrentPosition   %s -> %d\n', fmt(target), r);
  follow(target);

  % Real frame: make the device left-handed, so real X is device X mirrored; 1 mm along real -X
  % is 1 mm along device +X.
  QuavertonMex('SetDeviceType', h, d, -1, 0, 1, 1);
  real = QuavertonMex('GetRealPosition', h, d);
  printf('left-handed now: real position %s um\n', fmt(real));
  realTarget = real - [1000 0 0];
  mark('real-frame move');
  r = QuavertonMex('SetRealPosition', h, d, realTarget(1), realTarget(2), realTarget(3));
  printf('SetRealPosition      %s -> %d\n', fmt(realTarget), r);
  follow(QuavertonMex('GetCurrentPosition', h, d));
  printf('  device position    %s um, real %s um\n', ...
         fmt(QuavertonMex('GetCurrentPosition', h, d)), fmt(QuavertonMex('GetRealPosition', h, d)));
  QuavertonMex('SetDeviceType', h, d, 1, 0, 1, 1);

  % Straight line: the controller drives all axes together; the call returns when it has arrived.
  QuavertonMex('SetStraightLine', h, 1, 4);
  target = QuavertonMex('GetCurrentPosition', h, d) - [3000 2000 1000];
  mark('straight move');
  r = QuavertonMex('SetCurrentPosition', h, d, target(1), target(2), target(3));
  QuavertonMex('SetStraightLine', h, 0, 0);
  printf('straight move        %s -> %d\n', fmt(target), r);
  follow(target);

  mark('home');
  r = QuavertonMex('CommandHome', h);
  printf('CommandHome          -> %d reply byte(s)\n', r);
  follow([0 0 0]);

  printf('CloseUnit            -> %d\n', QuavertonMex('CloseUnit', h));
  clear cleaner;
  plot_samples(samples, marks, pngPath);
  printf('plot             %s (%d samples)\n', pngPath, rows(samples));

  function mark(label)
    marks(end + 1, :) = {toc(t0), label};
  end

  % Samples the cached position until the device has stood at `where` (within 1 um) for longer
  % than two poller cycles, or 15 s have passed. Right after a command the cache holds the
  % target until the poller's next read, so a single matching sample proves nothing.
  function follow(where)
    deadline = toc(t0) + 15;
    still = 0;
    while toc(t0) < deadline
      q = QuavertonMex('GetCurrentPosition', h, d);
      samples(end + 1, :) = [toc(t0) q];
      if all(abs(q - where) <= 1)
        still = still + 1;
        if still >= 6
          break;
        end
      else
        still = 0;
      end
      pause(0.05);
    end
    printf('  poller saw         %s um after %.1f s\n', fmt(q), toc(t0));
  end
end

function s = fmt(v)
  s = sprintf('[%.2f %.2f %.2f]', v(1), v(2), v(3));
end

function plot_samples(samples, marks, pngPath)
  graphics_toolkit('gnuplot');
  f = figure('visible', 'off');
  plot(samples(:, 1), samples(:, 2:4), '.-');
  hold on;
  top = 1.25 * max(max(samples(:, 2:4)));
  ylim([0 top]);
  for k = 1:rows(marks)
    plot([marks{k, 1} marks{k, 1}], [0 top], 'k:');
    text(marks{k, 1}, top * (0.97 - 0.05 * mod(k - 1, 2)), [' ' marks{k, 2}], 'fontsize', 8);
  end
  hold off;
  xlabel('time (s)');
  ylabel('position (um)');
  legend('X', 'Y', 'Z', 'location', 'east');
  title('Device positions the poller saw (GetCurrentPosition every 50 ms)');
  print(f, '-dpng', '-r90', pngPath);
  close(f);
end
