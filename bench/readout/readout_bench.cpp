// Cost per call of GetCurrentPosition and GetRealPosition, which answer from the unit's cache.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "unit/controller_unit.h"

namespace {

using quaverton::ControllerUnit;

ControllerUnit& Unit() {
  static ControllerUnit unit;  // never opened: the answers need no port
  return unit;
}

// Arg 1 answers from the straight-move snapshot instead of the device position.
void BM_GetCurrentPosition(benchmark::State& state) {
  ControllerUnit& unit = Unit();
  unit.line().SetStraightMoveActive(state.range(0) != 0);
  double out[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(unit.GetCurrentPosition(2, out));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  unit.line().SetStraightMoveActive(false);
}
BENCHMARK(BM_GetCurrentPosition)->Arg(0)->Arg(1);

void BM_GetRealPosition(benchmark::State& state) {
  ControllerUnit& unit = Unit();
  double out[3];
  for (auto _ : state) {
    benchmark::DoNotOptimize(unit.GetRealPosition(2, out));
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetRealPosition);

}  // namespace

int main(int argc, char** argv) {
  // A profile folder that does not exist: the unit then keeps no serial log, and the benchmark
  // writes nothing into the user's home.
  ::setenv("USERPROFILE", "/nonexistent/quaverton-bench", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
