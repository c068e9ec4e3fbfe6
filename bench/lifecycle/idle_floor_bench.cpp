// The floor of an idle unit's processor time: a bare poller per controller that does only what the
// protocol asks of one, at the module's poll cadence.
//
// Each floor poller sends the position query, waits for the 14-byte reply with a blocking poll()
// and sleeps until its next cycle; the cycle is the module's own (the query, the 60 ms pause, the
// 64 ms interval and the serial port's read rules, from bench/motion/move_floor.h). Set against
// BM_IdleUnitsProcessorShare of lifecycle_bench: the same controllers, the same share per unit.
// As there, the simulated controllers run in a child process forked before any thread starts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/motion/move_floor.h"
#include "simulator.h"
#include "bench/lifecycle/forked_simulators.h"

namespace {

constexpr int kMaxUnits = 8;
constexpr double kIdleSeconds = 30.0;  // as BM_IdleUnitsProcessorShare
constexpr int kReplyBytes = 14;
std::string portFolder;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void FloorPoller(const std::string& path, const std::atomic<bool>& stop,
                 std::atomic<long>& polls, std::atomic<bool>& failed) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd < 0 || ::tcgetattr(fd, &t) != 0) {
    failed = true;
    if (fd >= 0) ::close(fd);
    return;
  }
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
      quaverton::bench::PollerCycle() + quaverton::bench::kSerialPortSecondsPerTransaction));
  auto next = Clock::now();
  while (!stop.load()) {
    const std::uint8_t query = 'C';
    if (::write(fd, &query, 1) != 1) failed = true;
    std::uint8_t reply[kReplyBytes];
    int got = 0;
    while (got < kReplyBytes) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::read(fd, reply + got, static_cast<size_t>(kReplyBytes - got));
      if (n <= 0) break;
      got += static_cast<int>(n);
    }
    if (got != kReplyBytes) failed = true;
    ++polls;
    next += period;
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
}

void BM_IdleFloorProcessorShare(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::atomic<bool> stop{false}, failed{false};
  std::atomic<long> polls{0};
  std::vector<std::thread> pollers;
  for (int com = 1; com <= count; ++com) {
    pollers.emplace_back(FloorPoller, portFolder + "/COM" + std::to_string(com), std::cref(stop),
                         std::ref(polls), std::ref(failed));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double share = 0.0, wall = 0.0;
  long counted = 0;
  for (auto _ : state) {
    const long polls0 = polls.load();
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kIdleSeconds));
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    share = (ProcessCpuSeconds() - cpu0) / wall;
    counted = polls.load() - polls0;
    state.SetIterationTime(wall);
  }
  stop = true;
  for (auto& p : pollers) p.join();
  if (failed.load()) state.SkipWithError("a floor poller lost its controller");
  state.counters["core_share_total_pct"] = share * 100.0;
  state.counters["core_share_per_unit_pct"] = share * 100.0 / count;
  state.counters["polls_per_unit_per_s"] = static_cast<double>(counted) / wall / count;
}
BENCHMARK(BM_IdleFloorProcessorShare)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return quaverton::bench::RunWithForkedSimulators(argc, argv, kMaxUnits, &portFolder);
}
