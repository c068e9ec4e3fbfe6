% test_example_readme  The Octave examples of the README and docs/setup.md that open a controller
% on COM3 run as written, against the simulator, each in a workspace of its own: the quick
% start's open, move and wait, the class's section, and the setup guide's first check (module
% and class). The blocks are read from the files, so an example changed there is the one run.
% sim: --com 3 --devices 1,2
function test_example_readme()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  % What the quick start's step 1 leaves: the class on the path (the runner adds the module).
  addpath(fullfile(root, 'toolbox'), fullfile(root, 'examples'), '-end');
  blocks = {};
  for file = {'README.md', fullfile('docs', 'setup.md')}
    found = code_blocks(fileread(fullfile(root, file{1})));
    % Octave's blocks; the Python section's (import, with ... as) are pytest's to run.
    runnable = found(cellfun(@(b) !isempty(regexp(b, ['quaverton\.Controller\(3\)|' ...
                                                       'QuavertonMex\(''InitializeUnit'', 3\)'], ...
                                                  'once')) && ...
                                  isempty(regexp(b, '^(import|from|with) ', 'once', 'lineanchors')), ...
                             found));
    blocks = [blocks, cellfun(@(b) {file{1}, b}, runnable, 'UniformOutput', false)];
  end
  assert(numel(blocks) >= 4, 'only %d examples found', numel(blocks));
  here = pwd();
  back = onCleanup(@() cd(here));
  cd(root);  % the examples' addpath lines name folders of the repository
  for k = 1:numel(blocks)
    [file, code] = blocks{k}{:};
    try
      run_block(code);
    catch err
      error('%s, the example\n%s\nfailed: %s', file, code, err.message);
    end
    assert(!any(QuavertonMex('GetUnitPort', 1:8) == 3), '%s: COM3 left open by\n%s', file, code);
  end
end

% Runs one example in a workspace of its own (its variables go when it returns).
function run_block(code)
  evalc(code);
  % An example that ends with the unit still open (a handle or an object left) closes here.
  clear -x code
end

% The indented code blocks of a Markdown text.
function blocks = code_blocks(text)
  lines = regexp(text, "\n", "split");
  blocks = {};
  current = {};
  for k = 1:numel(lines) + 1
    if k <= numel(lines) && strncmp(lines{k}, '    ', 4) && ...
       (!isempty(current) || k == 1 || isempty(strtrim(lines{k - 1})))
      current{end + 1} = lines{k}(5:end);
    elseif !isempty(current)
      blocks{end + 1} = strjoin(current, "\n");
      current = {};
    end
  end
end
