% test_build_mex  toolbox/build_mex.m under Octave's mex: what it refuses (and that CXXFLAGS is
% left as it was), and the module it builds, with its help beside it, driving a controller from
% a fresh Octave.
% sim: --com 3
function test_build_mex()
  toolbox = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox');
  addpath(toolbox, '-end');  % its help file must not hide a module elsewhere
  refusals_leave_the_environment_as_it_was(toolbox);
  out = fullfile(getenv('HOME'), 'module');
  built_module_drives_a_controller(toolbox, out);
end

function refusals_leave_the_environment_as_it_was(toolbox)
  home = getenv('HOME');
  % A copy of build_mex.m with no source tree beside its folder, as in an installed package.
  lone = fullfile(home, 'installed', 'quaverton');
  mkdir(lone);
  copyfile(fullfile(toolbox, 'build_mex.m'), lone);
  a_file = fullfile(home, 'a_file');
  fclose(fopen(a_file, 'w'));

  cases = {
    % folder to call from, arguments, identifier of the error (mex's own error has none)
    '',   {3},                                    'quaverton:build_mex:outdir'
    '',   {fullfile(a_file, 'sub')},              'quaverton:build_mex:outdir'
    '',   {fullfile(home, 'x'), 5},               'quaverton:build_mex:option'
    lone, {fullfile(home, 'x')},                  'quaverton:build_mex:sources'
    % A compile that fails (the compiler refuses the option): mex's error comes through, and
    % CXXFLAGS is back as it was.
    '',   {fullfile(home, 'x'), '-fquaverton-no-such-option'}, ''
  };
  setenv('CXXFLAGS', '-O1 -g');
  here = pwd;
  for k = 1:rows(cases)
    [folder, args, id] = cases{k, :};
    if !isempty(folder)
      cd(folder);
      clear('build_mex');  % so that the copy in the current folder is the one called
    end
    failed = '(no error)';
    try
      evalc('build_mex(args{:})');
    catch err
      failed = err.identifier;
    end
    cd(here);
    clear('build_mex');
    assert(strcmp(failed, id), 'case %d: error "%s", expected "%s"', k, failed, id);
    assert(strcmp(getenv('CXXFLAGS'), '-O1 -g'), 'case %d: CXXFLAGS is now "%s"', k, ...
           getenv('CXXFLAGS'));
    assert(!exist(fullfile(home, 'x', 'QuavertonMex.mex'), 'file'), 'case %d: a module', k);
  end
  unsetenv('CXXFLAGS');
end

function built_module_drives_a_controller(toolbox, out)
  started = tic;
  module = build_mex(out);
  printf('build_mex: %.1f s\n', toc(started));
  assert(strcmp(module, fullfile(out, 'QuavertonMex.mex')), 'module %s', module);
  help_file = fileread(fullfile(toolbox, '..', 'src', 'gateway', 'mex', 'QuavertonMex.m'));
  assert(strcmp(fileread(fullfile(out, 'QuavertonMex.m')), help_file), 'help not copied');
  % The help's first line, as help shows it.
  summary = regexp(help_file, '^%+\s*([^\n]*\S)', 'tokens', 'once', 'lineanchors'){1};
  summary = strrep(summary, "'", "''");

  % The fresh Octave starts in the output folder, so the module there is the one called.
  output = fresh_octave(sprintf([ ...
    'cd(''%s'');\n' ...
    'where = which(''QuavertonMex'');\n' ...
    'assert(strcmp(where, fullfile(pwd, ''QuavertonMex.mex'')), ''called: %%s'', where);\n' ...
    'assert(!isempty(strfind(evalc(''help QuavertonMex''), ''%s'')), ''no help'');\n' ...
    'h = QuavertonMex(''InitializeUnit'', 3);\n' ...
    'assert(h == 1, ''InitializeUnit: %%d'', h);\n' ...
    'assert(isequal(QuavertonMex(''GetDeviceMask'', h), [1 1 0 0]));\n' ...
    'p = QuavertonMex(''GetCurrentPosition'', h, 1);\n' ...
    'assert(QuavertonMex(''SetCurrentPosition'', h, 1, p(1) + 100, p(2), p(3)) == 0);\n' ...
    'deadline = time() + 10;\n' ...
    'while abs(QuavertonMex(''GetCurrentPosition'', h, 1)(1) - (p(1) + 100)) > 0.1\n' ...
    '  assert(time() < deadline, ''the device did not arrive'');\n' ...
    '  pause(0.05);\n' ...
    'end\n' ...
    'assert(QuavertonMex(''CloseUnit'', h) == 0);\n' ...
    'printf(''moved and closed\\n'');\n'], out, summary));
  assert(!isempty(strfind(output, 'moved and closed')), 'child output:\n%s', output);
end
