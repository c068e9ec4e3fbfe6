// The benchmarks' main for idle units: eight simulated controllers in a child process forked
// before anything starts a thread, so that the process's own processor time is the measured
// code's alone.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "simulator.h"

namespace quaverton::bench {

/// Makes a port folder (also the profile folder), starts `count` simulators linked as COM1 to
/// COM<count> there in a forked child (one device each, active, at rest away from the origin),
/// runs the benchmarks, and removes everything. `folder` receives the port folder first.
/// \return the process's exit status.
inline int RunWithForkedSimulators(int argc, char** argv, int count, std::string* folder) {
  char pattern[] = "/tmp/quaverton-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  *folder = made;
  setenv("QUAVERTON_PORT_DIR", folder->c_str(), 1);
  setenv("USERPROFILE", folder->c_str(), 1);

  int ready[2], stop[2];
  if (pipe(ready) != 0 || pipe(stop) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(ready[0]);
    close(stop[1]);
    std::vector<std::unique_ptr<sim::Simulator>> simulators;
    sim::SimConfig config;
    config.connected[1] = false;
    for (int com = 1; com <= count; ++com) {
      auto simulator = std::make_unique<sim::Simulator>(config);
      if (!simulator->Start() || !simulator->LinkAs(*folder, com)) _exit(1);
      simulators.push_back(std::move(simulator));
    }
    const char go = 1;
    if (write(ready[1], &go, 1) != 1) _exit(1);
    char ignored;
    while (read(stop[0], &ignored, 1) > 0) {
    }
    simulators.clear();
    _exit(0);
  }
  close(ready[1]);
  close(stop[0]);
  char go = 0;
  if (read(ready[0], &go, 1) != 1) {
    waitpid(child, nullptr, 0);
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  close(stop[1]);
  waitpid(child, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(*folder, ignored);
  return 0;
}

}  // namespace quaverton::bench
