// SetCurrentPosition, back to back, against the floor that the protocol sets for it.
//
// The simulated controller acknowledges at once, so the figure is the module's own cost: the
// wait for the parked poller, the paced frame, the reply and the pause, and what the serial
// port's read and discard rules add to them. The same loop from
// Octave is bench_set_position.m (target bench_motion_octave).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "bench/motion/move_floor.h"
#include "gateway/unit_registry.h"
#include "sim/simulator.h"

namespace {

void BM_SetCurrentPositionBackToBack(benchmark::State& state) {
  std::random_device seed;
  const auto folder = std::filesystem::temp_directory_path() /
                      ("quaverton-motion-bench-" + std::to_string(seed()));
  std::filesystem::create_directories(folder);
  setenv("QUAVERTON_PORT_DIR", folder.c_str(), 1);
  setenv("USERPROFILE", folder.c_str(), 1);

  quaverton::sim::SimConfig config;
  config.ackAtEnd = false;
  quaverton::sim::Simulator sim(config);
  if (!sim.Start() || !sim.LinkAs(folder.string(), 3)) {
    state.SkipWithError("no simulator");
    return;
  }
  auto registry = std::make_unique<quaverton::UnitRegistry>();
  quaverton::ControllerUnit* unit = registry->Find(registry->InitializeUnit(3));
  if (unit == nullptr) {
    state.SkipWithError("the unit did not open");
    return;
  }
  double x = 10000.0;
  unit->SetCurrentPosition(1, x, 10000.0, 5000.0);  // so every measured call follows another
  sim.ClearRecords();
  double total = 0.0;
  const double loopStart = quaverton::sim::Simulator::Now();
  for (auto _ : state) {
    x = x == 10000.0 ? 10000.0625 : 10000.0;  // one microstep to and fro
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(unit->SetCurrentPosition(1, x, 10000.0, 5000.0));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  const double loopEnd = quaverton::sim::Simulator::Now();

  // The position queries the controller got during the burst, and the longest stretch without one.
  double last = loopStart, longest = 0.0;
  std::size_t polls = 0;
  for (const auto& r : sim.Frames()) {
    if (r.bytes.empty() || r.bytes[0] != 'C' || r.firstByteTime < loopStart) continue;
    ++polls;
    if (r.firstByteTime - last > longest) longest = r.firstByteTime - last;
    last = r.firstByteTime;
  }
  if (loopEnd - last > longest) longest = loopEnd - last;

  // The floor is the move; a burst that lets a position query out every second pays for the
  // queries too (fresh_burst_ms).
  using namespace quaverton::bench;
  const double mean = total / static_cast<double>(state.iterations());
  const double withPort = MoveTransaction() + kSerialPortSecondsPerTransaction;
  state.counters["polls_per_call"] = static_cast<double>(polls) / static_cast<double>(state.iterations());
  state.counters["longest_poll_gap_ms"] = longest * 1000.0;
  state.counters["fresh_burst_ms"] = FreshBurstFloor(withPort) * 1000.0;
  state.counters["floor_ms"] = MoveTransaction() * 1000.0;
  state.counters["with_serial_port_ms"] = (MoveTransaction() + kSerialPortSecondsPerTransaction) * 1000.0;
  state.counters["mean_ms"] = mean * 1000.0;
  state.counters["ratio"] = mean / MoveTransaction();
  state.counters["ratio_with_serial_port"] = mean / (MoveTransaction() + kSerialPortSecondsPerTransaction);
  registry.reset();
  sim.Stop();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SetCurrentPositionBackToBack)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
