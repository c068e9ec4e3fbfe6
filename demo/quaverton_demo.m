% demo  Drives one device of a (simulated) controller from Octave and plots what the poller saw.
%
%   demo(port, pngPath) opens the controller on COM<port>, shows firmware, devices and
%   positions, moves the active device in the device frame and in the real frame, sends a
%   straight-line move, links it with a second device and moves the two as one, homes the active
%   device and closes the unit. Positions of both devices are sampled from the poller's cache
%   while they travel, printed as a short transcript and plotted into pngPath.
function demo(port, pngPath)
  t0 = tic();
  samples = zeros(0, 7);   % [t x y z] of the active device, then [x y z] of the second one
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
  e = find(mask & (1:numel(mask)) != d, 1);  % the second device, linked to the active one below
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

  % Linking: the second device follows every move of the active one by the same displacement.
  % The module selects it, moves it, and selects the active device again before moving that.
  if !isempty(e)
    r = QuavertonMex('SetLinkXY', h, bitor(2^(d - 1), 2^(e - 1)));
    printf('SetLinkXY            devices %d and %d -> %d\n', d, e, r);
    before = QuavertonMex('GetCurrentPosition', h, e);
    target = QuavertonMex('GetCurrentPosition', h, d) + [1500 1000 0];
    mark('linked move');
    r = QuavertonMex('SetCurrentPosition', h, d, target(1), target(2), target(3));
    printf('linked move          %s -> %d\n', fmt(target), r);
    follow(target);
    after = QuavertonMex('GetCurrentPosition', h, e);
    printf('  device %d followed  %s -> %s um\n', e, fmt(before), fmt(after));
    % Off before homing: the poller would take the homing run for a hand move and pass it on.
    QuavertonMex('SetLinkXY', h, 0);
  end

  mark('home');
  r = QuavertonMex('CommandHome', h);
  printf('CommandHome          -> %d reply byte(s)\n', r);
  follow([0 0 0]);

  printf('CloseUnit            -> %d\n', QuavertonMex('CloseUnit', h));
  clear cleaner;
  plot_samples(samples, marks, [d e], pngPath);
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
      other = NaN(1, 3);
      if !isempty(e)
        other = QuavertonMex('GetCurrentPosition', h, e);
      end
      samples(end + 1, :) = [toc(t0) q other];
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

% One panel per device: the active device on top, the second device (if any) below. The poller
% reads the controller's active device only; the second one's cache holds where it was last sent.
function plot_samples(samples, marks, devices, pngPath)
  graphics_toolkit('gnuplot');
  f = figure('visible', 'off', 'position', [0 0 800 700]);
  for k = 1:numel(devices)
    subplot(numel(devices), 1, k);
    columns = 3 * k - 1:3 * k + 1;
    plot(samples(:, 1), samples(:, columns), '.-');
    hold on;
    top = 1.25 * max(max(samples(:, columns)));
    ylim([0 top]);
    for m = 1:rows(marks)
      plot([marks{m, 1} marks{m, 1}], [0 top], 'k:');
      text(marks{m, 1}, top * (0.97 - 0.07 * mod(m - 1, 2)), [' ' marks{m, 2}], 'fontsize', 8);
    end
    hold off;
    ylabel('position (um)');
    legend('X', 'Y', 'Z', 'location', 'east');
    xlim([0 ceil(samples(end, 1))]);
    if k == 1
      title(sprintf('Device %d: positions the poller saw (GetCurrentPosition every 50 ms)', ...
                    devices(k)));
    else
      title(sprintf('Device %d: the positions the module last sent it', devices(k)));
    end
  end
  xlabel('time (s)');
  print(f, '-dpng', '-r90', pngPath);
  close(f);
end
