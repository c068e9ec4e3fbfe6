function text = boxText(box)
  % A safe box as the display shows it: 'X <= 5000, 1800 <= Z' (um; sides without a limit left
  % out).
  axes = 'XYZ';
  parts = {};
  for a = 1:3
    low = box(2 * a - 1);
    high = box(2 * a);
    if ~isnan(low) && ~isnan(high)
      parts{end + 1} = sprintf('%g <= %c <= %g', low, axes(a), high); %#ok<AGROW>
    elseif ~isnan(low)
      parts{end + 1} = sprintf('%g <= %c', low, axes(a)); %#ok<AGROW>
    elseif ~isnan(high)
      parts{end + 1} = sprintf('%c <= %g', axes(a), high); %#ok<AGROW>
    end
  end
  text = [strjoin(parts, ', ') ' um'];
end
