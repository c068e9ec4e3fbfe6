% test_gateway  The command gateway and registry with no controller: names, presets, refusals.
function test_gateway()
  unknown_names();
  presets_without_a_unit();
  handle_rows_refuse_empty_and_invalid_handles();
  too_few_arguments();
  registry_commands_without_ports();
  no_input_parameters();
  reload_starts_clean();
end

function unknown_names()
  long_name = ['GetDeviceMask', repmat('x', 1, 60)];  % cut to 63 characters, still no command
  names = {'Nope', '', 'closeunit', 'GetDevice', 'CloseUnit ', long_name};
  for k = 1:numel(names)
    assert(QuavertonMex(names{k}, 0) == -999, 'name "%s"', names{k});
  end
  % A first argument that is not text names no command.
  not_text = {5, [], {}, {'CloseUnit'}, struct('a', 1), true, int8(3), 1 + 2i};
  for k = 1:numel(not_text)
    assert(QuavertonMex(not_text{k}, 0) == -999, 'first argument #%d', k);
  end
  % Without an output requested, nothing comes back.
  clear ans;
  QuavertonMex('Nope');
  assert(!exist('ans', 'var'));
end

function presets_without_a_unit()
  for h = {0, 1, 8, 9, -1, NaN, 1e12, 2.9, 'x', {}}
    assert(isequal(QuavertonMex('GetCurrentPosition', h{1}, 1), [-1 -1 -1]));
    assert(isequal(QuavertonMex('GetRealPosition', h{1}, 2), [-1 -1 -1]));
    assert(isequal(QuavertonMex('GetDeviceMask', h{1}), [0 0 0 0]));
    angle = QuavertonMex('GetDeviceAngle', h{1}, 1);
    assert(isequal(size(angle), [1 1]) && isnan(angle));
  end
  % Created even when no output is asked for.
  clear ans;
  QuavertonMex('GetCurrentPosition', 0, 1);
  assert(isequal(ans, [-1 -1 -1]));
  clear ans;
  QuavertonMex('GetDeviceMask', 0);
  assert(isequal(ans, [0 0 0 0]));
end

function handle_rows_refuse_empty_and_invalid_handles()
  % Each row with arguments that would be valid for a unit.
  rows = {
    {'SetCurrentPosition', 1, 100, 200, 50}
    {'SetRealPosition', 1, 100, 200, 50}
    {'GetCurrentDevice'}
    {'SetCurrentDevice', 2}
    {'UpdateCurrentPosition'}
    {'CommandHome'}
    {'CommandWorkPos'}
    {'CommandCenter'}
    {'CommandInterrupt'}
    {'CalibrateSet', 1}
    {'CalibrateGoto', 1}
    {'CalibrateCalc'}
    {'CalibrateCalc', 2}
    {'SetDualUnits', 2}
    {'CalibrateClear'}
    {'SetDeviceAngle', 1, 30}
    {'SetDeviceType', 1, 0, 1, 1.0, 1.0}
    {'SetLinkXY', 3}
    {'SetLinkZ', 1}
    {'GetVersion'}
    {'SetStraightLine', 1, 5}
    {'SetDiagonalMode', 1, 'XZ', 30}
    {'GetDeviceStatus'}
  };
  handles = {0, 1, 8, -1, 9, 2^31, -2^31, NaN, Inf, 'a', [], {}};
  for r = 1:numel(rows)
    row = rows{r};
    for k = 1:numel(handles)
      tic;
      result = QuavertonMex(row{1}, handles{k}, row{2:end});
      assert(isequal(result, -1), '%s, handle #%d gave %g', row{1}, k, result);
      % No unit: nothing to wait for, not even in CommandWorkPos.
      assert(toc < 2, '%s, handle #%d took %.1f s', row{1}, k, toc);
    end
  end
end

function too_few_arguments()
  % Each row cut short: refused without reading past what was given.
  calls = {
    {'InitializeUnit'}
    {'CloseUnit'}
    {'SetCurrentPosition', 1, 1, 100, 200}
    {'SetRealPosition', 1}
    {'SetCurrentDevice', 1}
    {'SetDeviceType', 1, 1, 0, 1, 1.0}
    {'SetStraightLine', 1, 1}
    {'SetDiagonalMode', 1, 1, 'XZ'}
    {'SetDeviceAngle', 1, 1}
    {'SetDualUnits', 1}
    {'CalibrateSet', 1}
    {'GetVersion'}
    {'CommandWorkPos'}
  };
  for k = 1:numel(calls)
    assert(QuavertonMex(calls{k}{:}) == -1, '%s', calls{k}{1});
  end
  assert(isequal(QuavertonMex('GetCurrentPosition', 0), [-1 -1 -1]));
  assert(isequal(QuavertonMex('GetRealPosition'), [-1 -1 -1]));
  assert(isequal(QuavertonMex('GetDeviceMask'), [0 0 0 0]));
  assert(isnan(QuavertonMex('GetDeviceAngle', 1)));
end

function registry_commands_without_ports()
  assert(QuavertonMex('GetAvailablePorts') == 0);
  [n, list] = QuavertonMex('GetAvailablePorts');
  assert(n == 0 && isequal(size(list), [1 0]));
  for h = {0, 5, 9, -3, NaN}
    assert(QuavertonMex('CloseUnit', h{1}) == 0);
  end
  assert(QuavertonMex('InitializeUnit', 4) == 2);  % no such port
  assert(QuavertonMex('InitializeUnit', 0) == 2);
  assert(QuavertonMex('GetCurrentDevice', 1) == -1);  % the failed open left no unit
end

function no_input_parameters()
  try
    QuavertonMex();
    error('quaverton:test', 'a call without arguments returned');
  catch err
    assert(!strcmp(err.identifier, 'quaverton:test'), err.message);
    assert(!isempty(regexp(err.message, 'No input parameters!$', 'once')), err.message);
  end
end

function reload_starts_clean()
  clear QuavertonMex;
  assert(QuavertonMex('Nope') == -999);
  assert(isequal(QuavertonMex('GetDeviceMask', 1), [0 0 0 0]));
  assert(QuavertonMex('CloseUnit', 1) == 0);
end
