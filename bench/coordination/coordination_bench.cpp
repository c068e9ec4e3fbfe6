// Linked moves against the floor that the protocol sets for them, and the poll cadence of
// several units side by side against one unit alone.
//
// Linked move: SetCurrentPosition of a linked leader by one microstep, to and fro, back to back,
// on one unit or across a dual pair. The simulated controllers acknowledge a move at once, so the
// travel stays out of the figure; what remains is the module's own cost of the selects, the
// settle waits, the moves and what the serial port's read and discard rules add to each.
//
// Poll cadence: open, unpaired, unlinked units whose active device stands still away from the
// origin (the fast interval); the position queries each controller received give the interval.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/coordination/link_floor.h"
#include "gateway/unit_registry.h"
#include "sim/simulator.h"

namespace {

using quaverton::ControllerUnit;
using quaverton::UnitRegistry;
using quaverton::sim::SimConfig;
using quaverton::sim::Simulator;

constexpr int kFirstCom = 3;  // controller n is COM(3 + n)

// A port folder of its own for the run, named in the environment as the module reads it.
class PortFolder {
 public:
  explicit PortFolder(const std::string& prefix) {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(seed()));
    std::filesystem::create_directories(path_);
    setenv("QUAVERTON_PORT_DIR", path_.c_str(), 1);
    setenv("USERPROFILE", path_.c_str(), 1);
  }
  ~PortFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PortFolder(const PortFolder&) = delete;
  PortFolder& operator=(const PortFolder&) = delete;
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Simulated controllers on COM3, COM4, ... and one registry with a unit on each.
class Units {
 public:
  Units(const PortFolder& folder, const std::vector<SimConfig>& configs) {
    for (std::size_t n = 0; n < configs.size(); ++n) {
      sims_.push_back(std::make_unique<Simulator>(configs[n]));
      if (!sims_[n]->Start() || !sims_[n]->LinkAs(folder.Path(), kFirstCom + static_cast<int>(n)))
        return;
    }
    registry_ = std::make_unique<UnitRegistry>();
    for (std::size_t n = 0; n < configs.size(); ++n) {
      const std::int32_t handle = registry_->InitializeUnit(kFirstCom + static_cast<int>(n));
      if (registry_->Find(handle) == nullptr) return;
      handles_.push_back(handle);
    }
  }
  ~Units() {
    registry_.reset();  // every unit closes before its controller goes
    for (auto& s : sims_) s->Stop();
  }
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  bool Open() const { return handles_.size() == sims_.size() && !sims_.empty(); }
  UnitRegistry& registry() { return *registry_; }
  std::int32_t handle(int n) const { return handles_[n]; }
  ControllerUnit& unit(int n) const { return *registry_->Find(handles_[n]); }
  Simulator& sim(int n) { return *sims_[n]; }
  int count() const { return static_cast<int>(sims_.size()); }

 private:
  std::vector<std::unique_ptr<Simulator>> sims_;
  std::unique_ptr<UnitRegistry> registry_;
  std::vector<std::int32_t> handles_;
};

std::size_t FramesOf(const Simulator& sim, std::uint8_t letter) {
  std::size_t n = 0;
  for (const auto& r : sim.Frames()) n += !r.bytes.empty() && r.bytes[0] == letter ? 1 : 0;
  return n;
}

// Devices 1..n connected; moves acknowledged at once.
SimConfig WithDevices(int n) {
  SimConfig config;
  config.ackAtEnd = false;
  for (int d = 0; d < 4; ++d) config.connected[d] = d < n;
  return config;
}

// Arguments: followers on the leader's own unit, followers on the partner (0: no partner).
// The leader is device 1 of unit A; followers are the devices after it on A and devices 1.. on B.
void BM_LinkedMove(benchmark::State& state) {
  const int onA = static_cast<int>(state.range(0));
  const int onB = static_cast<int>(state.range(1));
  const int followers = onA + onB;

  PortFolder folder("quaverton-coordination-bench-");
  std::vector<SimConfig> configs{WithDevices(onA + 1 < 2 ? 2 : onA + 1)};
  if (onB > 0) configs.push_back(WithDevices(onB < 2 ? 2 : onB));
  Units units(folder, configs);
  if (!units.Open()) {
    state.SkipWithError("the simulated units did not open");
    return;
  }
  ControllerUnit& leader = units.unit(0);
  if (onB > 0) {
    units.registry().SetDualUnits(units.handle(0), units.handle(1));
    units.unit(1).SetLinkXY((1 << onB) - 1);
  }
  leader.SetLinkXY((1 << (onA + 1)) - 1);  // last: the master captures both units' references

  double x = 10000.0;
  leader.SetCurrentPosition(1, x, 10000.0, 5000.0);  // so every measured call follows another
  for (int n = 0; n < units.count(); ++n) units.sim(n).ClearRecords();

  double total = 0.0;
  const double loopStart = Simulator::Now();
  for (auto _ : state) {
    x = x == 10000.0 ? 10000.0625 : 10000.0;  // one microstep to and fro
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(leader.SetCurrentPosition(1, x, 10000.0, 5000.0));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
  }
  const double loopEnd = Simulator::Now();

  // What reached the controllers, per call: a floor for moves that were never sent is no floor.
  const double calls = static_cast<double>(state.iterations());
  std::size_t moves = 0, selects = 0;
  for (int n = 0; n < units.count(); ++n) {
    moves += FramesOf(units.sim(n), 'M');
    selects += FramesOf(units.sim(n), 'I');
  }
  state.counters["moves_per_call"] = static_cast<double>(moves) / calls;
  state.counters["selects_per_call"] = static_cast<double>(selects) / calls;
  // The partner's poller can take its turns only between the master's commands: how often it
  // did, and the longest stretch of the loop without a position query on the partner.
  if (onB > 0) {
    double last = loopStart, longest = 0.0;
    std::size_t polls = 0;
    for (const auto& r : units.sim(1).Frames()) {
      if (r.bytes.empty() || r.bytes[0] != 'C' || r.firstByteTime < loopStart) continue;
      ++polls;
      if (r.firstByteTime - last > longest) longest = r.firstByteTime - last;
      last = r.firstByteTime;
    }
    if (loopEnd - last > longest) longest = loopEnd - last;
    state.counters["partner_polls_per_call"] = static_cast<double>(polls) / calls;
    state.counters["partner_longest_poll_gap_ms"] = longest * 1000.0;
  }
  if (moves != static_cast<std::size_t>(followers + 1) * state.iterations()) {
    std::fprintf(stderr, "linked move with %d followers: %zu moves sent in %.0f calls\n",
                 followers, moves, calls);
  }

  using namespace quaverton::bench;
  const double floor = LinkedMove(followers);
  const double withPort =
      floor + LinkedMoveTransactions(followers) * kSerialPortSecondsPerTransaction;
  const double mean = total / calls;
  state.counters["k"] = followers;
  state.counters["floor_ms"] = floor * 1000.0;
  state.counters["with_serial_port_ms"] = withPort * 1000.0;
  state.counters["mean_ms"] = mean * 1000.0;
  state.counters["ratio"] = mean / floor;
  state.counters["ratio_with_serial_port"] = mean / withPort;
}
BENCHMARK(BM_LinkedMove)
    ->ArgNames({"on_A", "on_B"})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Iterations(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

constexpr double kCadenceSeconds = 6.0;
double oneUnitIntervalMs = 0.0;  // the one-unit run's figure, for the ratio of the larger run

// Open units, left to poll; the mean interval between the position queries each controller got.
void BM_PollCadence(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  PortFolder folder("quaverton-cadence-bench-");
  Units units(folder, std::vector<SimConfig>(count, SimConfig()));  // device 1 away from 0
  if (!units.Open()) {
    state.SkipWithError("the simulated units did not open");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past identification's tail
  for (int n = 0; n < count; ++n) units.sim(n).ClearRecords();

  std::vector<double> intervals;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kCadenceSeconds));
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    for (int n = 0; n < count; ++n) {
      std::vector<double> times;
      for (const auto& r : units.sim(n).Frames()) {
        if (!r.bytes.empty() && r.bytes[0] == 'C') times.push_back(r.firstByteTime);
      }
      if (times.size() < 2) {
        state.SkipWithError("a unit did not poll");
        return;
      }
      intervals.push_back((times.back() - times.front()) / static_cast<double>(times.size() - 1));
    }
  }

  double sum = 0.0, slowest = 0.0;
  for (double i : intervals) {
    sum += i;
    if (i > slowest) slowest = i;
  }
  using namespace quaverton::bench;
  const double meanMs = sum / static_cast<double>(intervals.size()) * 1000.0;
  const double floorMs = PollerCycle() * 1000.0;
  const double withPortMs = (PollerCycle() + kSerialPortSecondsPerTransaction) * 1000.0;
  state.counters["units"] = count;
  state.counters["floor_ms"] = floorMs;
  state.counters["with_serial_port_ms"] = withPortMs;
  state.counters["interval_ms"] = meanMs;
  state.counters["slowest_unit_ms"] = slowest * 1000.0;
  state.counters["ratio_with_serial_port"] = meanMs / withPortMs;
  if (count == 1) {
    oneUnitIntervalMs = meanMs;
  } else if (oneUnitIntervalMs > 0.0) {
    state.counters["ratio_to_one_unit"] = meanMs / oneUnitIntervalMs;
  }
}
BENCHMARK(BM_PollCadence)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
