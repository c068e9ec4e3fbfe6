% test_package  The Octave package from scripts/package.sh, as a user meets it: pkg install builds
% it (into scratch prefixes and package lists, leaving Octave's default places as they were),
% and in a fresh Octave without the build folder pkg load makes the module (with its help), the
% class, the log decoder and the examples available, pkg describe lists them by category, the
% docs, the license and the log script lie in the package; the class moves a simulated device;
% pkg uninstall removes it all.
% sim: --com 3
function test_package()
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..');
  scratch = fullfile(getenv('HOME'), 'package');
  version = project_version(root);

  [status, text] = system(sprintf('bash "%s" "%s" 2>&1', ...
                                  fullfile(root, 'scripts', 'package.sh'), fullfile(scratch, 'out')));
  assert(status == 0, 'package.sh ended with %d:\n%s', status, text);
  lines = strsplit(strtrim(text), "\n");
  archive = lines{end};
  assert(strcmp(archive, fullfile(scratch, 'out', sprintf('quaverton-%s.tar.gz', version))), ...
         'archive: %s', archive);

  share = fullfile(scratch, 'share');
  arch = fullfile(scratch, 'arch');
  installed = sprintf('quaverton-%s', version);
  lists = {sprintf('pkg local_list ''%s'';', fullfile(scratch, 'local_list')), ...
           sprintf('pkg global_list ''%s'';', fullfile(scratch, 'global_list'))};

  % What lies in the default prefixes and lists (the user's, or the system's for root) is taken
  % before and after: an install or uninstall that ignored the scratch settings changes it.
  before = pkg_defaults();
  started = tic;
  fresh_octave([lists, {
    sprintf('pkg prefix ''%s'' ''%s'';', share, arch)
    sprintf('pkg install -local ''%s'';', archive)
    }']);
  printf('pkg install: %.1f s\n', toc(started));

  % The help's first line, as help shows it.
  summary = regexp(fileread(fullfile(root, 'src', 'gateway', 'mex', 'QuavertonMex.m')), '^%+\s*([^\n]*\S)', ...
                   'tokens', 'once', 'lineanchors'){1};
  output = fresh_octave([lists, {
    'pkg load quaverton;'
    'listed = pkg(''list'');'
    sprintf('assert(strcmp(listed{1}.version, ''%s''), ''version %%s'', listed{1}.version);', version)
    'where = which(''QuavertonMex'');'
    sprintf('assert(strncmp(where, ''%s'', %d), ''module from %%s'', where);', ...
            fullfile(arch, installed), numel(fullfile(arch, installed)))
    sprintf('assert(!isempty(strfind(evalc(''help QuavertonMex''), ''%s'')), ''no help'');', ...
            strrep(summary, "'", "''"))
    'for name = {''quaverton.Controller'', ''quaverton.internal.waitSteps'', ''quaverton.decodeLog'', ''quaverton.printLog'', ''z_approach'', ''calibrate_two_devices''}'
    sprintf('  assert(strncmp(which(name{1}), ''%s'', %d), ''%%s from %%s'', name{1}, which(name{1}));', ...
            fullfile(share, installed), numel(fullfile(share, installed)))
    'end'
    'assert(isempty(which(''build_mex'')), ''build_mex is installed, which cannot build there'');'
    'described = evalc(''pkg describe -verbose quaverton'');'
    'for word = {''Controlling a controller'', ''quaverton.Controller'', ''Reading the serial log'', ''quaverton.decodeLog'', ''Examples'', ''z_approach''}'
    '  assert(!isempty(strfind(described, word{1})), ''pkg describe lacks %s:\n%s'', word{1}, described);'
    'end'
    'here = pkg(''list'', ''quaverton''){1}.dir;'
    'for file = {''doc/setup.md'', ''doc/commands.md'', ''doc/LICENSE'', ''quaverton-log'', ''packinfo/COPYING'', ''packinfo/DESCRIPTION''}'
    '  assert(exist(fullfile(here, file{1}), ''file'') == 2, ''no %s in %s'', file{1}, here);'
    'end'
    'assert(!isempty(strfind(fileread(fullfile(here, ''packinfo'', ''COPYING'')), ''MIT License'')), ''COPYING'');'
    'assert(!isempty(strfind(fileread(fullfile(here, ''doc/commands.md'')), ''GetLastStatus'')), ''commands.md'');'
    'c = quaverton.Controller(3);'
    'target = c.position(1) + [100 -50 20];'
    'c.moveTo(1, target);'
    'p = c.waitForMove(1, 30);'
    'assert(max(abs(p - target)) < 0.1, ''device 1 at [%g %g %g]'', p);'
    'delete(c);'
    'entries = quaverton.decodeLog();'
    'assert(any(entries.port == 3), ''no line of COM3 in the serial log'');'
    '[status, text] = system(sprintf(''bash "%s" --port 3'', fullfile(here, ''quaverton-log'')));'
    'assert(status == 0 && !isempty(strfind(text, ''COM3 opened'')), ''quaverton-log: %s'', text);'
    'pkg unload quaverton;'
    'pkg uninstall -local quaverton;'  % as installed (as root, plain uninstall keeps it listed)
    'assert(isempty(pkg(''list'')), ''still listed'');'
    'printf(''used and uninstalled\n'');'
    }']);
  assert(!isempty(strfind(output, 'used and uninstalled')), 'child output:\n%s', output);
  assert(!exist(fullfile(share, installed), 'dir') && !exist(fullfile(arch, installed), 'dir'), ...
         'files of the package are left in the scratch prefixes');
  assert(isequal(pkg_defaults(), before), 'the default prefixes or package lists changed');
end

% The default prefixes and package lists of this session (pkg is untouched here), each with its
% entries (a folder) or its text (a file).
function s = pkg_defaults()
  [prefix, archprefix] = pkg('prefix');
  s = {pkg('local_list'), pkg('global_list'), prefix, archprefix};
  for k = 1:numel(s)
    if exist(s{k}, 'dir')
      d = dir(s{k});
      s{k} = {s{k}, d.name};
    elseif exist(s{k}, 'file')
      s{k} = {s{k}, fileread(s{k})};
    end
  end
end

function version = project_version(root)
  tok = regexp(fileread(fullfile(root, 'CMakeLists.txt')), ...
               'project\(QuavertonMex VERSION ([0-9.]+)', 'tokens', 'once');
  assert(!isempty(tok), 'no project VERSION in CMakeLists.txt');
  version = tok{1};
end
