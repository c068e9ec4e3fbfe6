% test_examples_syntax  The examples (and the class they use, with its functions in
% quaverton.internal) stay within what MATLAB reads too:
% none of Octave's own operators, keywords, comments, strings or chained indexing.
function test_examples_syntax()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  files = [cellfun(@(f) fullfile(root, 'examples', f), {dir(fullfile(root, 'examples', '*.m')).name}, ...
                   'UniformOutput', false), {fullfile(root, 'toolbox', '+quaverton', 'Controller.m')}];
  internal = fullfile(root, 'toolbox', '+quaverton', '+internal');
  files = [files, cellfun(@(f) fullfile(internal, f), {dir(fullfile(internal, '*.m')).name}, ...
                          'UniformOutput', false)];
  assert(numel(files) >= 30, 'only %d files', numel(files));
  rules = {
    % pattern (on code with comments and quoted text removed), what it is
    '!=|!\s*[\w(]',                          'Octave''s ! for ~'
    '(^|[^\w])printf\s*\(',                  'printf (fprintf in MATLAB)'
    '\<end(if|while|for|function|switch|_try_catch)\>', 'Octave''s end keywords'
    '(\+\+|--|\+=|-=|\*=)',                  'increment operators'
    '\)\s*\(',                               'chained indexing'
    '#',                                     'a # comment'
    '"',                                     'double-quoted text'
  };
  for f = files
    lines = strsplit(fileread(f{1}), "\n");
    for n = 1:numel(lines)
      code = regexprep(lines{n}, '''[^'']*''', '''''');  % quoted text out
      code = regexprep(code, '%.*$', '');                 % comments out
      for k = 1:rows(rules)
        assert(isempty(regexp(code, rules{k, 1}, 'once')), '%s line %d: %s: %s', f{1}, n, ...
               rules{k, 2}, lines{n});
      end
    end
  end
end
