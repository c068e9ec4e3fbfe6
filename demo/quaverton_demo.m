% quaverton_demo  Drives a (simulated) controller with quaverton.Controller and plots what the
% poller saw against what was commanded.
%
%   quaverton_demo(port, pngPath) opens the controller on COM<port>, shows it (port, firmware,
%   devices, positions), moves the active device in the device frame and in the real frame,
%   sends a straight-line move, links it with a second device and moves the two as one, homes
%   the active device and closes the controller. While the devices travel it samples their
%   positions from the poller's cache, prints a short transcript (with how long each wait took)
%   and plots into pngPath the commanded targets (dashed steps) against the positions the poller
%   saw (points); a call that blocks (the straight move) is marked, since nothing is sampled
%   while it runs. The poller reads the active device only: the second device is plotted as
%   the targets it was sent (dashed steps) and fresh readings of it (c.readPosition, circles),
%   taken after each move of the first.
%
%   With a simulated controller (see the README): bash scripts/demo.sh
function quaverton_demo(port, pngPath)
  if isempty(which('quaverton.Controller'))
    addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'toolbox'), '-end');
  end
  t0 = tic();
  samples = zeros(0, 4);   % [t x y z]: readings of the active device (the poller's)
  targets = zeros(0, 4);   % [t x y z]: the active device's commanded target from time t on
  second = zeros(0, 4);    % [t x y z]: fresh readings of the second device
  sent = zeros(0, 4);      % [t x y z]: the second device's last sent target from time t on
  marks = {};              % {t, label}
  blocked = zeros(0, 2);   % [from to]: a call that blocked, so nothing was sampled

  [free, inUse] = quaverton.Controller.availablePorts();
  fprintf('ports            free:%s  in use:%s\n', ports(free), ports(inUse));

  c = quaverton.Controller(port);
  closer = onCleanup(@() c.close());
  fprintf('quaverton.Controller(%d):\n', port);
  disp(c);
  d = c.ActiveDevice;
  e = setdiff(c.ConnectedDevices, d);
  if ~isempty(e)
    e = e(1);      % the second device, linked to the active one below
  end
  targets(end + 1, :) = [0 c.position(d)];
  if ~isempty(e)
    sent(end + 1, :) = [0 c.target(e)];  % NaN until it is sent somewhere
    readSecond();
  end

  % Device frame: 2 mm in X and 1 mm in Y.
  mark('device-frame move');
  c.moveBy(d, [2000 1000 0]);
  commanded(sprintf('moveBy(%d, [2000 1000 0])', d));
  follow();

  % Real frame: left-handed, real X is device X mirrored, so 1 mm along real -X is 1 mm along
  % device +X.
  c.setDeviceType(d, -1, 0);
  fprintf('left-handed now: real position %s um\n', fmt(c.realPosition(d)));
  mark('real-frame move');
  c.moveRealBy(d, [-1000 0 0]);
  commanded(sprintf('moveRealBy(%d, [-1000 0 0])', d));
  follow();
  fprintf('  device position    %s um, real %s um\n', fmt(c.position(d)), fmt(c.realPosition(d)));
  c.setDeviceType(d, 1, 0);

  % Straight line: the controller drives all axes together; the call returns on arrival.
  c.setStraightLine(true, 4);
  mark('straight move');
  from = toc(t0);
  c.moveBy(d, [-3000 -2000 -1000]);   % returns when the device has arrived
  blocked(end + 1, :) = [from toc(t0)];
  fprintf('straight move call blocked for %.1f s (the controller drives it to the end)\n', ...
          blocked(end, 2) - blocked(end, 1));
  c.setStraightLine(false);
  commanded(sprintf('straight moveBy(%d, [-3000 -2000 -1000])', d));
  follow();

  % Linking: the second device follows the active one by the same displacement. The module
  % selects it, moves it, and selects the active device again before moving that.
  if ~isempty(e)
    c.link([d e]);
    before = c.readPosition(e);
    fprintf('link([%d %d])\n', d, e);
    mark('linked move');
    c.moveBy(d, [1500 1000 0]);
    commanded(sprintf('linked moveBy(%d, [1500 1000 0])', d));
    follow();
    fprintf('  device %d followed  %s -> sent to %s um, read at %s um\n', e, fmt(before), ...
            fmt(c.target(e)), fmt(second(end, 2:4)));
    % Linking stays on: homing is commanded travel of the active device alone.
    placed = c.target(e);
  end

  mark('home');
  from = toc(t0);
  c.home();
  if toc(t0) - from > 0.2
    blocked(end + 1, :) = [from toc(t0)];
  end
  targets(end + 1, :) = [toc(t0) 0 0 0];
  fprintf('home()\n');
  follow();
  if ~isempty(e)
    % The fresh reading after the home (taken by follow) shows whether it moved.
    stays = second(end, 2:4);
    fprintf('  device %d (linked) sent to %s, after the home %s um: %s\n', e, fmt(placed), ...
            fmt(stays), ifelse(max(abs(stays - placed)) <= 0.1, 'stayed where it was', 'MOVED'));
    c.unlink();
  end

  c.close();
  yesNo = {'no', 'yes'};
  fprintf('close()          COM%d free again: %s\n', port, ...
          yesNo{any(quaverton.Controller.availablePorts() == port) + 1});
  clear closer;
  plot_samples(samples, targets, second, sent, marks, blocked, [d e], pngPath);
  fprintf('plot             %s (%d samples)\n', pngPath, size(samples, 1));

  function mark(label)
    marks(end + 1, :) = {toc(t0), label};
  end

  % The target the move was sent to (c.position shows the controller's readings only).
  function commanded(what)
    target = c.target(d);
    targets(end + 1, :) = [toc(t0) target];
    fprintf('%-40s target %s um\n', what, fmt(target));
    if ~isempty(e) && ~isequaln(c.target(e), sent(end, 2:4))
      sent(end + 1, :) = [toc(t0) c.target(e)];
    end
  end

  % A fresh reading of the second device (the poller reads the active one only).
  function readSecond()
    second(end + 1, :) = [toc(t0) c.readPosition(e)];
  end

  % Samples the controller's readings every 50 ms until the device has stood at its target (within
  % 1 um) for longer than two poller cycles, then lets waitForMove confirm it.
  function follow()
    started = toc(t0);
    where = targets(end, 2:4);
    deadline = toc(t0) + 15;
    still = 0;
    while toc(t0) < deadline && still < 12
      q = c.position(d);
      samples(end + 1, :) = [toc(t0) q];
      if all(abs(q - where) <= 1)
        still = still + 1;
      else
        still = 0;
      end
      pause(0.05);
    end
    p = c.waitForMove(d);
    fprintf('  at rest at         %s um: the wait took %.1f s\n', fmt(p), toc(t0) - started);
    if ~isempty(e)
      readSecond();
    end
  end
end

function s = ports(list)
  s = sprintf(' COM%d', list);
  if isempty(list)
    s = ' none';
  end
end

function s = fmt(v)
  s = sprintf('[%.2f %.2f %.2f]', v(1), v(2), v(3));
end

% One panel per device. The active device on top: its commanded targets as dashed steps and the
% positions the poller saw as points. The second device (if any) below: the targets it was sent
% (as a linked follower) as dashed steps and the fresh readings of it as circles.
function plot_samples(samples, targets, second, sent, marks, blocked, devices, pngPath)
  graphics_toolkit('gnuplot');
  colours = [0 0.45 0.74; 0.85 0.33 0.1; 0.3 0.6 0.1];
  names = {'X', 'Y', 'Z'};
  f = figure('visible', 'off', 'position', [0 0 900 760]);
  tEnd = ceil(max([samples(end, 1); second(:, 1)]));
  for k = 1:numel(devices)
    subplot(numel(devices), 1, k);
    hold on;
    lines = [];
    labels = {};
    if k == 1
      steps = targets;
      points = samples;
      style = {'.', 'markersize', 8};
      seen = ' seen';
    else
      steps = sent;
      points = second;
      style = {'o', 'markersize', 5};
      seen = ' read';
    end
    top = 1.25 * max(max([points(:, 2:4); steps(:, 2:4)]));
    for b = 1:size(blocked, 1)
      % Nothing is sampled while a call blocks: the span is marked, not drawn as a jump.
      fill(blocked(b, [1 2 2 1]), [0 0 top top], [0.85 0.85 0.85], 'edgecolor', 'none');
      text(blocked(b, 1), top * 0.83, ' call blocks: not sampled', 'fontsize', 8);
    end
    t = [steps(:, 1); tEnd];
    for a = 1:3
      lines(end + 1) = stairs(t, [steps(:, a + 1); steps(end, a + 1)], '--', ...
                              'color', colours(a, :), 'linewidth', 1.5);
      labels{end + 1} = [names{a} ' sent'];
    end
    for a = 1:3
      lines(end + 1) = plot(points(:, 1), points(:, a + 1), style{1}, 'color', colours(a, :), ...
                            style{2:end});
      labels{end + 1} = [names{a} seen];
    end
    ylim([0 top]);
    for m = 1:size(marks, 1)
      plot([marks{m, 1} marks{m, 1}], [0 top], 'k:');
      text(marks{m, 1}, top * (0.97 - 0.07 * mod(m - 1, 2)), [' ' marks{m, 2}], 'fontsize', 8);
    end
    hold off;
    ylabel('position, device frame (um)');
    legend(lines, labels, 'location', 'eastoutside');
    xlim([0 tEnd]);
    if k == 1
      title(sprintf(['Device %d (active): targets sent (dashed) and the positions the poller ' ...
                     'saw (points)'], devices(k)));
    else
      title(sprintf(['Device %d: targets sent to it as a linked follower (dashed) and fresh ' ...
                     'readings of it (circles)'], devices(k)));
    end
  end
  xlabel('time (s)');
  print(f, '-dpng', '-r90', pngPath);
  close(f);
end

function r = ifelse(condition, a, b)
  if condition
    r = a;
  else
    r = b;
  end
end
