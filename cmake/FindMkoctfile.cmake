# Finds Octave's mkoctfile, which builds the MEX module for Octave, and reports its version.
#
# Sets Mkoctfile_FOUND, Mkoctfile_EXECUTABLE and Mkoctfile_VERSION (e.g. "7.3.0").
# The hint variable Mkoctfile_ROOT (or an mkoctfile on PATH) picks the Octave installation.

find_program(Mkoctfile_EXECUTABLE NAMES mkoctfile mkoctfile.exe
  HINTS ${Mkoctfile_ROOT} ENV Mkoctfile_ROOT
  PATH_SUFFIXES bin
  DOC "Octave's mkoctfile")

if(Mkoctfile_EXECUTABLE)
  # "mkoctfile, version 7.3.0"; older releases print the same line.
  execute_process(COMMAND "${Mkoctfile_EXECUTABLE}" --version
    OUTPUT_VARIABLE _mkoctfile_out ERROR_VARIABLE _mkoctfile_out
    RESULT_VARIABLE _mkoctfile_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(_mkoctfile_rc EQUAL 0 AND _mkoctfile_out MATCHES "version ([0-9]+(\\.[0-9]+)*)")
    set(Mkoctfile_VERSION "${CMAKE_MATCH_1}")
  endif()
  unset(_mkoctfile_out)
  unset(_mkoctfile_rc)
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Mkoctfile
  REQUIRED_VARS Mkoctfile_EXECUTABLE Mkoctfile_VERSION
  VERSION_VAR Mkoctfile_VERSION)
mark_as_advanced(Mkoctfile_EXECUTABLE)
