% test_gateway_fuzz  Hundreds of malformed calls: Octave survives and every answer is a number.
function test_gateway_fuzz()
  rand('seed', 20261231);  % the same calls on every run, so a failure can be replayed
  names = {'GetAvailablePorts', 'InitializeUnit', 'GetDeviceMask', 'GetCurrentPosition', ...
           'GetRealPosition', 'SetCurrentPosition', 'SetRealPosition', 'GetCurrentDevice', ...
           'SetCurrentDevice', 'UpdateCurrentPosition', 'CommandHome', 'CommandWorkPos', ...
           'CommandCenter', 'CommandInterrupt', 'CalibrateSet', 'CalibrateGoto', ...
           'CalibrateCalc', 'SetDualUnits', 'CalibrateClear', 'GetDeviceAngle', ...
           'SetDeviceAngle', 'SetDeviceType', 'SetLinkXY', 'SetLinkZ', 'GetVersion', ...
           'SetStraightLine', 'SetDiagonalMode', 'GetDeviceStatus', 'CloseUnit', 'Nope'};
  values = {[], '', 'abc', '3', 'COM3', {}, {1}, struct(), struct('x', {1, 2}), ...
            NaN, Inf, -Inf, 1e300, -1e300, 2^31, -2^31 - 1, 2^53, -0, 0.5, -2.5, ...
            int8(-5), uint8(250), int32(-2^31), uint64(18446744073709551615), int64(-9e18), ...
            single(NaN), single(3.7), 1 + 2i, complex(1, 0), true, false, sparse(1), ...
            sparse(2, 2), [1 2 3], [5; 6], zeros(0, 3), ones(2, 2, 2), @sin, ...
            0, 1, 4, 5, 8, 9, -1, -2, -3};
  for call = 1:400
    name = names{randi(numel(names))};
    args = values(randi(numel(values), 1, randi([0 7])));
    described = sprintf('call %d: %s with %d arguments', call, name, numel(args));
    if rand() < 0.3
      QuavertonMex(name, args{:});  % no output asked for
      continue;
    end
    if strcmp(name, 'GetAvailablePorts') && rand() < 0.5
      [a, b] = QuavertonMex(name, args{:});
      check_number(b, described);
    else
      a = QuavertonMex(name, args{:});
    end
    check_number(a, described);
    if ismember(name, {'GetCurrentPosition', 'GetRealPosition'})
      assert(isequal(a, [-1 -1 -1]), described);
    elseif strcmp(name, 'GetDeviceMask')
      assert(isequal(a, [0 0 0 0]), described);
    elseif strcmp(name, 'GetDeviceAngle')
      assert(isnan(a), described);
    elseif !strcmp(name, 'GetAvailablePorts')
      % No port exists here: a refusal, an unknown name, 0 (closing nothing) or "no such port".
      assert(isscalar(a) && ismember(a, [-999 -1 0 2]), '%s gave %g', described, a);
    end
  end
  % Still answering after all that.
  assert(QuavertonMex('Nope') == -999);
end

function check_number(v, described)
  assert(isa(v, 'double') && isreal(v) && !issparse(v) && !isempty(v) || isequal(size(v), [1 0]), ...
         described);
end
