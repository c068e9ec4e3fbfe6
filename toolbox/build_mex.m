function module = build_mex(outdir, varargin)
%BUILD_MEX  Build the QuavertonMex module with the mex command of MATLAB or GNU Octave.
%
%   BUILD_MEX() compiles QuavertonMex from its C++ sources into the folder that holds
%   build_mex.m, next to the module's help file (QuavertonMex.m) and the +quaverton package,
%   so that adding that one folder to the path makes everything callable.
%
%   BUILD_MEX(OUTDIR) puts the module into OUTDIR instead (created when missing) and copies
%   the help file beside it, so that HELP QuavertonMex answers there as well. Put OUTDIR ahead
%   of the folder of build_mex.m on the path (or add that folder with addpath(..., '-end')): the
%   first QuavertonMex on the path is the one that is called, and the help file's QuavertonMex
%   only reports that the module is not on the path.
%
%   BUILD_MEX(OUTDIR, OPTION, ...) passes the further options to mex as they are (for
%   example '-g', or '-v' to see the compiler's command lines).
%
%   MODULE = BUILD_MEX(...) returns the full name of the module that was built.
%
%   The sources are looked up in the folder src beside the folder of build_mex.m: toolbox/../src
%   in the repository, inst/../src in an unpacked Octave package archive. An installed Octave
%   package needs no build: pkg install has built the module already.
%
%   Requirements: a C++17 compiler that mex knows (in MATLAB, see "mex -setup C++"). Minimum
%   compilers: Microsoft Visual C++ 2017 15.3 (the first with the /std:c++17 switch this
%   function passes) and MinGW-w64 GCC 8.1 (MATLAB's MinGW-w64 add-on) on Windows; GCC 8.1 or
%   Clang 5 elsewhere. In Octave, mkoctfile and the Octave development files (Debian:
%   liboctave-dev).
%
%   With MinGW-w64, the module is linked with its C and C++ runtime inside (-static), so that
%   it loads on a computer without MinGW's DLLs. On Windows it links winmm (the timer
%   resolution of the line's pacing).
%
%   A module that is loaded is cleared first (CLEAR QuavertonMex), which closes its open units:
%   a loaded module cannot be replaced on Windows, and should not be elsewhere.
%
%   Example, from the MATLAB or Octave prompt:
%     cd toolbox
%     build_mex
%     QuavertonMex('GetAvailablePorts')
%
%   See also QuavertonMex, mex.

  here = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if ~ischar(outdir)
    error('quaverton:build_mex:outdir', 'build_mex: the output folder must be given as text');
  end
  for k = 1:numel(varargin)
    if ~ischar(varargin{k})
      error('quaverton:build_mex:option', 'build_mex: option %d is not text', k);
    end
  end

  src = fullfile(fileparts(here), 'src');
  if ~exist(fullfile(src, 'gateway', 'mex', 'quaverton_mex.cpp'), 'file')
    error('quaverton:build_mex:sources', ...
          'build_mex: the module''s sources are not in %s', src);
  end
  if ~exist(outdir, 'dir')
    [ok, message] = mkdir(outdir);
    if ~ok
      error('quaverton:build_mex:outdir', 'build_mex: cannot create %s: %s', outdir, message);
    end
  end
  outdir = absolute_folder(outdir);

  files = source_files(src);
  in_octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  defines = {};
  libraries = {};
  if ispc
    defines = {'-DWIN32_LEAN_AND_MEAN', '-DNOMINMAX'};
    libraries = {'-lwinmm'};
  end
  args = [{['-I' src]}, defines, varargin, files, libraries];

  % A loaded module is unloaded first; this closes its units.
  clear('QuavertonMex');

  if in_octave
    % Octave's mex is mkoctfile --mex, which takes the compiler flags from the environment.
    old_flags = getenv('CXXFLAGS');
    setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' -std=c++17']);
    restore = onCleanup(@() setenv('CXXFLAGS', old_flags));
    if ~ispc
      args{end + 1} = '-lpthread';
    end
    args = [args, {'-output', fullfile(outdir, 'QuavertonMex')}];
    mex(args{:});
    clear('restore');
  else
    args = [args, language_options(), {'-outdir', outdir, '-output', 'QuavertonMex'}];
    mex(args{:});
  end

  module = fullfile(outdir, ['QuavertonMex.' mexext]);
  if ~exist(module, 'file')
    error('quaverton:build_mex:module', 'build_mex: mex ran, but %s is not there', module);
  end
  % The help file: beside the gateway's source in the repository, with the sources in a package
  % archive. It stays out of the toolbox folder, where it would hide a module built elsewhere.
  help_file = fullfile(src, 'gateway', 'mex', 'QuavertonMex.m');
  if ~exist(help_file, 'file')
    help_file = fullfile(src, 'QuavertonMex.m');
  end
  if exist(help_file, 'file') && ~same_folder(absolute_folder(fileparts(help_file)), outdir)
    [ok, message] = copyfile(help_file, fullfile(outdir, 'QuavertonMex.m'));
    if ~ok
      warning('quaverton:build_mex:help', 'build_mex: the help file was not copied: %s', message);
    end
  end
  if nargout == 0
    fprintf('build_mex: built %s\n', module);
    clear('module');
  end
end

function files = source_files(src)
% The entry point, the core, and the platform half for this system.
  files = {fullfile(src, 'gateway', 'mex', 'quaverton_mex.cpp')};
  files = [files, listed(fullfile(src, 'gateway'), 'unit_registry*.cpp'), ...
           listed(fullfile(src, 'gateway'), 'argument*.cpp'), ...
           listed(fullfile(src, 'gateway'), 'command_table*.cpp')];
  folders = {'numbers', 'protocol', 'transport', 'serial', 'unit', 'motion', 'coordination', 'platform'};
  for k = 1:numel(folders)
    files = [files, listed(fullfile(src, folders{k}), '*.cpp')]; %#ok<AGROW>
  end
  if ispc
    files = [files, listed(fullfile(src, 'platform', 'win32'), '*.cpp')];
    return;
  end
  posix = listed(fullfile(src, 'platform', 'posix'), '*.cpp');
  % One line-speed file a system: termios2 on Linux, IOKit on macOS, plain termios elsewhere.
  if ismac
    line_speed = 'line_speed_apple.cpp';
  elseif is_linux()
    line_speed = 'line_speed_linux.cpp';
  else
    line_speed = 'line_speed_bsd.cpp';
  end
  [~, names, exts] = cellfun(@fileparts, posix, 'UniformOutput', false);
  names = strcat(names, exts);
  keep = ~strncmp(names, 'line_speed_', numel('line_speed_')) | strcmp(names, line_speed);
  files = [files, posix(keep)];
end

function files = listed(folder, pattern)
  entries = dir(fullfile(folder, pattern));
  names = sort({entries(~[entries.isdir]).name});
  files = cellfun(@(name) fullfile(folder, name), names, 'UniformOutput', false);
end

function yes = is_linux()
% MATLAB's computer is GLNXA64 on Linux; Octave's is the target triplet (x86_64-pc-linux-gnu).
  arch = computer();
  yes = strncmp(arch, 'GLNX', 4) || ~isempty(strfind(lower(arch), 'linux'));
end

function options = language_options()
% C++17 for the compiler MATLAB's mex is set up with, threads on POSIX, and MinGW's runtime
% linked in.
  if ispc
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if isempty(compiler)
      error('quaverton:build_mex:compiler', ...
            'build_mex: no C++ compiler is set up for mex; run "mex -setup C++" first');
    end
    if strncmpi(compiler(1).ShortName, 'MSVC', 4)
      options = {'COMPFLAGS=$COMPFLAGS /std:c++17'};
    else
      % MinGW-w64: its C++ runtime, libgcc and winpthread linked in, as no MATLAB ships them.
      options = {'CXXFLAGS=$CXXFLAGS -std=c++17', 'LDFLAGS=$LDFLAGS -static'};
    end
  else
    options = {'CXXFLAGS=$CXXFLAGS -std=c++17 -pthread', 'LDFLAGS=$LDFLAGS -pthread'};
  end
end

function folder = absolute_folder(folder)
% The full name of an existing folder, as both MATLAB and Octave spell it.
  here = pwd;
  back = onCleanup(@() cd(here));
  cd(folder);
  folder = pwd;
end

function yes = same_folder(a, b)
  if ispc
    yes = strcmpi(a, b);
  else
    yes = strcmp(a, b);
  end
end
