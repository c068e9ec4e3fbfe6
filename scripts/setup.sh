#!/usr/bin/env bash
# Installs what building and testing QuavertonMex needs on Debian, or says how to.
#
# usage: setup.sh [demo]
#   demo     what the demo needs: the compiler, CMake, make and Octave with mkoctfile
#            (scripts/demo.sh; it sees to gnuplot itself)
#   (none)   all of that and what the tests need besides: GoogleTest, Google Benchmark, the
#            MinGW cross-compiler and Wine (scripts/test.sh)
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
