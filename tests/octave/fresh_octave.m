% fresh_octave  Runs Octave code in a new octave-cli, without this session's path, and returns
% what it printed.
%
%   output = fresh_octave(code) writes the code (text, or a cell array of lines) to a script in
%   a new folder under $HOME (the runner's private one) and runs it with octave-cli --norc, which
%   starts from Octave's own path: the build folder and the test folder the runner added here are
%   not on it. The child inherits
%   the environment (port folder, HOME, the simulators' control files). An error in the child,
%   or a child that ends abnormally, raises an error here with everything the child printed.
function output = fresh_octave(code)
  folder = tempname(getenv('HOME'));
  mkdir(folder);
  if iscell(code)
    code = strjoin(code, "\n");
  end
  script = fullfile(folder, 'child_script.m');
  fid = fopen(script, 'w');
  fprintf(fid, '1;  %% a script, even when a function comes first\n%s\n', code);
  fclose(fid);
  [status, output] = system(sprintf('octave-cli --no-gui --norc --no-history "%s" 2>&1', script));
  if status != 0
    error('the fresh Octave ended with status %d:\n%s', status, output);
  end
end
