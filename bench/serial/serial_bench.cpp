// Cost of the serial port's byte-at-a-time transfers against a pty peer.
//
// Each byte is one poll() and one read() or write(), so a burst is taken in at the speed of two
// system calls a byte; these figures show how far that is from the 12.8 kB/s of the real line.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "pty_peer.h"
#include "serial/serial_port.h"

namespace {

using quaverton::SerialPort;
using quaverton::test::PortFolder;
using quaverton::test::PtyPeer;

struct Line {
  PortFolder folder;
  PtyPeer peer;
  SerialPort port;
  bool ok = false;
  Line() { ok = peer.Ok() && peer.LinkAs(folder, 1) && port.OpenPort("COM1", 128000) == 0; }
};

// A burst that fills the capacity exactly, so the read ends without the closing empty read.
void BM_ReadBurst(benchmark::State& state) {
  Line line;
  if (!line.ok) {
    state.SkipWithError("no pty");
    return;
  }
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> burst(static_cast<std::size_t>(size), 0x5A);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size) + 1);
  for (auto _ : state) {
    state.PauseTiming();
    line.peer.Send(burst);
    state.ResumeTiming();
    benchmark::DoNotOptimize(line.port.ReadBytes(buffer.data(), size, 400, false));
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ReadBurst)->Arg(13)->Arg(4096)->Unit(benchmark::kMicrosecond);

// A frame without pauses; the discard before it ends with one empty read of about 20 ms.
void BM_WriteFrame(benchmark::State& state) {
  Line line;
  if (!line.ok) {
    state.SkipWithError("no pty");
    return;
  }
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> frame(static_cast<std::size_t>(size), 0x4D);
  for (auto _ : state) {
    benchmark::DoNotOptimize(line.port.WriteBytes(frame.data(), size, 0, 0));
    state.PauseTiming();
    line.peer.Receive(5, nullptr, static_cast<std::size_t>(size));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_WriteFrame)->Arg(13)->Arg(4096)->Unit(benchmark::kMillisecond);

// Waiting input thrown away, with its trace line built (and dropped: no sink). A pty holds only
// a few kB that nobody reads, hence the size.
void BM_DiscardWaitingInput(benchmark::State& state) {
  Line line;
  if (!line.ok) {
    state.SkipWithError("no pty");
    return;
  }
  const int size = static_cast<int>(state.range(0));
  const std::vector<std::uint8_t> stale(static_cast<std::size_t>(size), 0x33);
  for (auto _ : state) {
    state.PauseTiming();
    line.peer.Send(stale);
    state.ResumeTiming();
    benchmark::DoNotOptimize(line.port.DiscardInput());
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["portBytes"] = sizeof(SerialPort);
}
BENCHMARK(BM_DiscardWaitingInput)->Arg(5)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
