// Cost of the simulator itself: a reply's round trip over the pty, making and ending one.
#include <benchmark/benchmark.h>

#include "raw_client.h"

namespace {

using quaverton::sim::Simulator;
using quaverton::sim::test::Bytes;
using quaverton::sim::test::RawClient;

// What the simulator adds to every transaction of the module: frame in, reply out.
void BM_PositionRoundTrip(benchmark::State& state) {
  Simulator sim;
  RawClient client;
  if (!sim.Start() || !client.Open(sim.SlavePath())) {
    state.SkipWithError("no pty");
    return;
  }
  for (auto _ : state) {
    Bytes reply = client.Ask({'C'}, 14, 1000);
    if (reply.size() != 14) state.SkipWithError("short reply");
  }
  state.counters["records"] = static_cast<double>(sim.Frames().size());
}
BENCHMARK(BM_PositionRoundTrip)->UseRealTime();

// A fixture's set-up and tear-down: pty, thread, link-free.
void BM_StartAndStop(benchmark::State& state) {
  for (auto _ : state) {
    Simulator sim;
    if (!sim.Start()) state.SkipWithError("no pty");
  }
}
BENCHMARK(BM_StartAndStop)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
