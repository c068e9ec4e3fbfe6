#!/usr/bin/env bash
# Installs what building and testing QuavertonMex needs on Debian, or says how to.
#
# usage: setup.sh [demo]
#   demo     what the demo needs: the compiler, CMake, make and Octave with mkoctfile
#            (scripts/demo.sh; it sees to gnuplot itself)
#   (none)   all of that and what the tests need besides: GoogleTest, Google Benchmark, the
#            MinGW cross-compiler and Wine, Python's headers with pybind11, NumPy, pandas and
#            pytest (scripts/test.sh)
#
# Run by scripts/demo.sh and scripts/test.sh. As root it installs the missing packages with
# apt-get; otherwise it prints the exact command and fails, so that nothing half-builds.
set -euo pipefail

case "${1:-all}" in
  demo) scope=demo ;;
  all) scope=all ;;
  *) echo "usage: $0 [demo]" >&2; exit 2 ;;
esac

missing=()
need_command() {  # need_command <command> <package>
  command -v "$1" >/dev/null 2>&1 || missing+=("$2")
}
need_file() {  # need_file <path> <package>
  [ -e "$1" ] || missing+=("$2")
}
# The system's Python (Debian's packages are for it, not for another python3 on the PATH).
python=/usr/bin/python3
need_python_module() {  # need_python_module <module> <package>
  "$python" -c "import $1" >/dev/null 2>&1 || missing+=("$2")
}
need_python_headers() {  # need_python_headers <package>
  "$python" -c 'import os, sys, sysconfig
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
    >/dev/null 2>&1 || missing+=("$1")
}

need_command cmake cmake
need_command make make
need_command g++ g++
need_command octave-cli octave
need_command mkoctfile liboctave-dev
if [ "$scope" = all ]; then
  need_file /usr/include/gtest/gtest.h libgtest-dev
  need_file /usr/include/gmock/gmock.h libgmock-dev
  need_file /usr/include/benchmark/benchmark.h libbenchmark-dev
  need_command clang++ clang  # the thread-safety analysis of the lock annotations
  need_command x86_64-w64-mingw32-g++ g++-mingw-w64-x86-64
  # The Windows stage (scripts/windows-stage.sh): MinGW's posix thread model for the GoogleTest
  # suites, GoogleTest's sources to cross-build, and Wine (64-bit) to run it all.
  need_command x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix
  need_file /usr/src/googletest/googletest/src/gtest-all.cc googletest
  need_command wine wine
  need_file /usr/lib/wine/wine64 wine64
  # The Python package (python/): its extension built with pybind11 against the system's
  # Python, NumPy and pandas for its answers and the log, pytest (with xdist, to run the slow
  # tests side by side) for its tests, setuptools for pip install --no-build-isolation.
  need_file "$python" python3
  need_python_headers python3-dev
  need_file /usr/include/pybind11/pybind11.h pybind11-dev
  need_python_module pybind11 python3-pybind11
  need_python_module numpy python3-numpy
  need_python_module pandas python3-pandas
  need_python_module pytest python3-pytest
  need_python_module xdist python3-pytest-xdist
  need_python_module setuptools python3-setuptools
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
else
  echo "setup: missing packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
