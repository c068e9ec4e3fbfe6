% make_serial_log  Writes a serial log as the module does for `units` units polling for `hours`
% hours, to `file`: each unit opened with its header, then the poller's position queries at the
% measured cadence (about 4.7 a second), a move of device 1 every 30 s that the queries see
% travel for 3 s, and a query without reply every 5 minutes. Every exchange is one block, as the
% module writes it. \return the number of lines.
function lines = make_serial_log(file, units, hours)
  cycle = 0.2133;                 % s from one position query of a unit to its next
  blocks = {};
  times = [];
  for u = 1:units
    port = 2 + u;
    t = (0:cycle:hours * 3600)' + 0.013 * u;
    n = numel(t);
    % Device 1 stands at 10 mm, moves 2 mm every 30 s and back the next time, 3 s each.
    phase = mod(t, 60);
    x = 160000 + round(32000 * min(max(phase - 0, 0), 3) / 3) - ...
        round(32000 * min(max(phase - 30, 0), 3) / 3);
    y = repmat(160000, n, 1);
    z = repmat(80000, n, 1);
    silent = mod(round(t / cycle), round(300 / cycle)) == 17;
    moving = mod(round(t / cycle), round(30 / cycle)) == 0;
    q = ~silent & ~moving;
    b = [x, y, z];
    body = @(w) [mod(w, 256), mod(floor(w / 256), 256), mod(floor(w / 65536), 256), floor(w / 16777216)];
    bytes = [body(b(:, 1)), body(b(:, 2)), body(b(:, 3))];
    text = sprintf(['#%d: %.3f > 43 \n#%d: %.3f < 01 %02X %02X %02X %02X %02X %02X %02X %02X ' ...
                    '%02X %02X %02X %02X 0D \n\001'], ...
                   [repmat(port, nnz(q), 1), t(q), repmat(port, nnz(q), 1), t(q) + 0.091, bytes(q, :)]');
    blocks = [blocks, strsplit(text(1:end - 1), char(1))]; %#ok<AGROW>
    times = [times; t(q)]; %#ok<AGROW>
    text = sprintf('#%d: %.3f > 43 \n$ Timeout\n\001', [repmat(port, nnz(silent), 1), t(silent)]');
    blocks = [blocks, strsplit(text(1:end - 1), char(1))]; %#ok<AGROW>
    times = [times; t(silent)]; %#ok<AGROW>
    target = [x(moving) + 32000 * (mod(t(moving), 60) < 30) - 32000 * (mod(t(moving), 60) >= 30), ...
              y(moving), z(moving)];
    tb = [body(target(:, 1)), body(target(:, 2)), body(target(:, 3))];
    text = sprintf(['#%d: %.3f > 4D %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X \n' ...
                    '#%d: %.3f < 0D \nX=%.2f Y=%.2f Z=%.2f\n\001'], ...
                   [repmat(port, nnz(moving), 1), t(moving), tb, repmat(port, nnz(moving), 1), ...
                    t(moving) + 0.091, target * 0.0625]');
    blocks = [blocks, strsplit(text(1:end - 1), char(1))]; %#ok<AGROW>
    times = [times; t(moving)]; %#ok<AGROW>
    blocks{end + 1} = sprintf('Version: v1.4.4, Time: Thu Dec 31 %02d:00:%02d 2026\n\n', 9, u); %#ok<AGROW>
    times(end + 1, 1) = t(1) - 0.001; %#ok<AGROW>
  end
  [~, order] = sort(times);
  text = [blocks{order}];
  fid = fopen(file, 'w');
  fwrite(fid, text);
  fclose(fid);
  lines = sum(text == 10);
end
