// Benchmarks of open units: the processor share of idle pollers and the wait to park one.
//
// The simulated controllers run in a child process forked before anything starts a thread, so
// the process's own processor time is the module's alone (pollers and the calling thread).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "simulator.h"
#include "unit/controller_unit.h"
#include "bench/lifecycle/forked_simulators.h"

namespace {

using quaverton::ControllerUnit;
constexpr int kMaxUnits = 8;
constexpr double kIdleSeconds = 30.0;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<std::unique_ptr<ControllerUnit>> OpenUnits(int count, benchmark::State& state) {
  std::vector<std::unique_ptr<ControllerUnit>> units;
  for (int com = 1; com <= count; ++com) {
    auto unit = std::make_unique<ControllerUnit>();
    if (unit->Open(com) != 0) {
      state.SkipWithError("a simulated unit did not open");
      break;
    }
    units.push_back(std::move(unit));
  }
  return units;
}

// Open units whose active device stands still away from the origin: the fast 64 ms interval,
// the costliest idle case.
void BM_IdleUnitsProcessorShare(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  auto units = OpenUnits(count, state);
  if (static_cast<int>(units.size()) != count) return;
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past identification's tail
  double share = 0.0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const double wall0 = Now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = Now() - wall0;
    share = cpu / wall;
    state.SetIterationTime(wall);
  }
  state.counters["core_share_total_pct"] = share * 100.0;
  state.counters["core_share_per_unit_pct"] = share * 100.0 / count;
  units.clear();
}
BENCHMARK(BM_IdleUnitsProcessorShare)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The wait of a command for the acknowledgement of the parked poller, issued at random moments
// of the poller's cycle.
void BM_PauseHandshakeWait(benchmark::State& state) {
  auto units = OpenUnits(1, state);
  if (units.empty()) return;
  ControllerUnit& unit = *units[0];
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> gapMs(0, 200);
  std::vector<double> waitsMs;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
    const double start = Now();
    const bool parked = unit.PausePoller();
    const double waited = Now() - start;
    unit.ResumePoller();
    if (!parked) {
      state.SkipWithError("no poller to park");
      break;
    }
    waitsMs.push_back(waited * 1000.0);
    state.SetIterationTime(waited);
  }
  if (waitsMs.empty()) return;
  std::sort(waitsMs.begin(), waitsMs.end());
  state.counters["median_ms"] = waitsMs[waitsMs.size() / 2];
  state.counters["worst_ms"] = waitsMs.back();
}
BENCHMARK(BM_PauseHandshakeWait)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  return quaverton::bench::RunWithForkedSimulators(argc, argv, kMaxUnits, &folder);
}
