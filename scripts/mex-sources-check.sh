#!/usr/bin/env bash
# Keeps the module's sources within what the oldest compilers build_mex supports offer: GCC 8.1
# (MATLAB's MinGW-w64 add-on) and Visual Studio 2017 15.0. No compiler that old is at hand, so
# this refuses, in every source build_mex compiles, the library features known to come later.
#
# usage: scripts/mex-sources-check.sh [source folder, default src]
# Exit status: 0 when none is used.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="${1:-$root/src}"

# pattern (extended regular expression) ;; what it is and since when
checks=(
  '#include[[:space:]]*<charconv> ;; <charconv>: VS 2017 15.7; from_chars/to_chars for double: GCC 11, VS 2017 15.8 / VS 2019 16.4'
  '\bfrom_chars\b ;; std::from_chars: VS 2017 15.7 (double: GCC 11, VS 2017 15.8)'
  '\bto_chars\b ;; std::to_chars: VS 2017 15.7 (double: GCC 11, VS 2019 16.4)'
  '#include[[:space:]]*<filesystem> ;; <filesystem>: VS 2017 15.7; GCC 8 only with -lstdc++fs'
  '\bfilesystem:: ;; std::filesystem: VS 2017 15.7; GCC 8 only with -lstdc++fs'
  '#include[[:space:]]*<(memory_resource|execution)> ;; <memory_resource>, <execution>: GCC 9, VS 2017 15.6/15.7'
  '\bpmr:: ;; std::pmr: GCC 9, VS 2017 15.6'
  '#include[[:space:]]*<(span|bit|concepts|ranges|format|numbers|source_location|version|compare|coroutine|barrier|latch|semaphore|stop_token|syncstream|expected|print|stacktrace)> ;; a C++20 or later header'
  '\bstd::(launder|byte|scoped_lock|gcd|lcm|reduce|transform_reduce|inclusive_scan|exclusive_scan|hardware_(destructive|constructive)_interference_size)\b ;; a library feature of VS 2017 15.3 or later (GCC 9 or later for the parallel algorithms, GCC 12 for the interference sizes)'
  '\bstd::(bit_cast|jthread|span|format|erase_if|ssize|to_address|endian|midpoint|lerp)\b ;; a C++20 library feature'
  '\.(contains|starts_with|ends_with)\( ;; a C++20 member (contains, starts_with, ends_with)'
  '\baligned_alloc\b ;; aligned_alloc: not in MSVC'
)

status=0
mapfile -t files < <(find "$src" -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
for check in "${checks[@]}"; do
  pattern="${check%% ;; *}"
  why="${check#* ;; }"
  if hits=$(grep -nE "$pattern" "${files[@]}" /dev/null); then
    while IFS= read -rd $'\n' hit; do
      echo "mex-sources-check: ${hit#"$root/"}"
      echo "  $why"
    done <<<"$hits"
    status=1
  fi
done
if [ $status -eq 0 ]; then
  echo "mex-sources-check: ${#files[@]} sources use no library feature beyond GCC 8.1 and VS 2017 15.0"
fi
exit $status
