// SerialPort against a pty peer: counted and line reads, pacing, terminators, discard, probe, reopen.
#include "serial/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pty_peer.h"

namespace quaverton {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using test::PortFolder;
using test::PtyPeer;

constexpr int kCom = 7;
constexpr std::uint32_t kBaud = 128000;

std::vector<std::string>& Traced() {
  static std::vector<std::string> lines;
  return lines;
}

std::int32_t RecordTrace(const char* line) {
  Traced().push_back(line);
  return 0;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.Path().empty());
    ASSERT_TRUE(peer.Ok()) << "no pty available";
    ASSERT_TRUE(peer.LinkAs(folder, kCom));
    ASSERT_EQ(port.OpenPort("COM7", kBaud), 0);
    Traced().clear();
    port.traceSink = RecordTrace;
  }

  PortFolder folder;
  PtyPeer peer;
  SerialPort port;
};

TEST_F(SerialPortTest, CountedReadEndsAtTheFirstEmptyReadAfterABurst) {
  Bytes burst;
  for (std::uint8_t i = 1; i <= 13; ++i) burst.push_back(i);
  ASSERT_TRUE(peer.Send(burst));
  std::uint8_t buffer[15];
  std::memset(buffer, 0xAA, sizeof buffer);

  EXPECT_EQ(port.ReadBytes(buffer, 14, 2000, false), 13);
  EXPECT_EQ(Bytes(buffer, buffer + 13), burst);
  EXPECT_EQ(buffer[13], 0);
  ASSERT_EQ(Traced().size(), 1u);
  EXPECT_EQ(Traced()[0], "COM7 RX: 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D \n");
}

TEST_F(SerialPortTest, CountedReadStopsAtCapacity) {
  ASSERT_TRUE(peer.Send({1, 2, 3, 4, 5}));
  std::uint8_t buffer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(port.ReadBytes(buffer, 3, 2000, false), 3);
  EXPECT_EQ(buffer[3], 0);  // the zero byte stays inside capacity + 1
  EXPECT_EQ(port.ReadBytes(buffer, 3, 2000, false), 2);  // the rest is still there
}

// The idle budget is counted, 50 ms per empty read, and each empty read also waits 20 ms for a
// byte: a silent read takes at least 70 ms per empty read the budget allows. The upper bounds
// stay below one read more.
struct SilentRead {
  std::int32_t capacity;
  std::int32_t budgetMs;
  double minMs;
  double maxMs;
};

void PrintTo(const SilentRead& c, std::ostream* os) {
  *os << "capacity " << c.capacity << ", budget " << c.budgetMs << " ms";
}

class SilentReadTest : public SerialPortTest, public ::testing::WithParamInterface<SilentRead> {};

TEST_P(SilentReadTest, ReturnsNothingAfterTheCountedBudget) {
  const SilentRead& c = GetParam();
  std::uint8_t buffer[16];
  buffer[0] = 0xAA;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(port.ReadBytes(buffer, c.capacity, c.budgetMs, false), 0);
  const double elapsedMs = MsSince(start);
  EXPECT_GE(elapsedMs, c.minMs);
  EXPECT_LE(elapsedMs, c.maxMs);
  // A negative capacity leaves no room even for the zero byte.
  EXPECT_EQ(buffer[0], c.capacity >= 0 ? 0 : 0xAA);
  ASSERT_EQ(Traced().size(), 1u);
  EXPECT_EQ(Traced()[0], "COM7 RX Timeout:\n");
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, SilentReadTest,
    ::testing::Values(SilentRead{14, 0, 0, 15},           // no budget: not a single read
                      SilentRead{14, -5, 0, 15},          // negative budget
                      SilentRead{0, 400, 0, 15},          // no room
                      SilentRead{-1, 400, 0, 15},
                      SilentRead{14, 50, 70, 70 + 65},     // one empty read
                      SilentRead{14, 60, 140, 140 + 65},   // two: the count is rounded up
                      SilentRead{14, 400, 560, 560 + 65},  // eight
                      SilentRead{14, 401, 630, 630 + 65}));  // nine

TEST_F(SerialPortTest, EveryByteResetsTheIdleCount) {
  // A budget of 100 ms ends the read at the second empty read in a row. Bytes 60 ms apart leave
  // one empty read between them, so only a count that starts again at each byte takes all four.
  std::thread sender([this] {
    for (std::uint8_t byte : {'A', 'B', 'C', 'D'}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      peer.Send({byte});
    }
  });
  std::uint8_t buffer[8];
  const std::int32_t got = port.ReadBytes(buffer, 7, 100, true);
  sender.join();
  EXPECT_EQ(got, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), "ABCD");
}

struct LineRead {
  bool lineMode;
  std::string expected;
};

void PrintTo(const LineRead& c, std::ostream* os) { *os << (c.lineMode ? "line" : "counted"); }

class LineReadTest : public SerialPortTest, public ::testing::WithParamInterface<LineRead> {};

TEST_P(LineReadTest, LineModeWaitsThroughPausesForTheLineEnd) {
  // "AB", a pause of about two empty reads, then "C\r\n": counted mode ends after "AB".
  std::thread sender([this] {
    peer.Send({'A', 'B'});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    peer.Send({'C', '\r', '\n'});
  });
  std::uint8_t buffer[32];
  const std::int32_t got = port.ReadBytes(buffer, 31, 1000, GetParam().lineMode);
  sender.join();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)),
            GetParam().expected);
  EXPECT_EQ(buffer[got], 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, LineReadTest,
                         ::testing::Values(LineRead{false, "AB"}, LineRead{true, "ABC\r\n"}));

TEST_F(SerialPortTest, AllByteValuesPassUnchangedBothWays) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));

  ASSERT_TRUE(peer.Send(all));
  std::uint8_t buffer[257];
  ASSERT_EQ(port.ReadBytes(buffer, 256, 500, false), 256);
  EXPECT_EQ(Bytes(buffer, buffer + 256), all);

  ASSERT_EQ(port.WriteBytes(all.data(), 256, 0, 0), 256);
  EXPECT_EQ(peer.Receive(200), all);
}

// A pause follows every byte, the last included, but only when more than one byte is sent.
struct Pacing {
  std::int32_t count;
  std::int32_t pauseMs;
  double minMs;  // the sleeps alone
  double maxMs;  // plus the discard's empty read (20 ms) and scheduling slack
};

void PrintTo(const Pacing& c, std::ostream* os) {
  *os << c.count << " bytes, pause " << c.pauseMs << " ms";
}

class PacingTest : public SerialPortTest, public ::testing::WithParamInterface<Pacing> {};

TEST_P(PacingTest, SleepsAfterEachByteOfAMultiByteWrite) {
  const Pacing& c = GetParam();
  const Bytes data = {0x10, 0x20, 0x30, 0x40};
  std::vector<double> arrivals;
  std::thread reader([&] { peer.Receive(c.pauseMs + 300, &arrivals, c.count); });
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(port.WriteBytes(data.data(), c.count, 0, c.pauseMs), c.count);
  const double elapsedMs = MsSince(start);
  reader.join();
  EXPECT_GE(elapsedMs, c.minMs);
  EXPECT_LE(elapsedMs, c.maxMs);
  ASSERT_EQ(arrivals.size(), static_cast<std::size_t>(c.count));
  // Byte i leaves after the discard's empty read (20 ms) and i pauses. The peer may notice it
  // late on a busy machine, never early, so this lower bound holds under any load.
  const double startSeconds = std::chrono::duration<double>(start.time_since_epoch()).count();
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    EXPECT_GE((arrivals[i] - startSeconds) * 1000.0, 19.0 + static_cast<double>(i) * c.pauseMs)
        << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pauses, PacingTest,
                         ::testing::Values(Pacing{1, 300, 0, 150},  // one byte: no sleep
                                           Pacing{3, 10, 30, 30 + 120},
                                           Pacing{3, 100, 300, 300 + 90},  // three, not four
                                           Pacing{2, 0, 0, 100}));

struct Terminator {
  std::int8_t terminator;
  std::int32_t expected;
  Bytes onLine;
  std::string trace;
};

void PrintTo(const Terminator& c, std::ostream* os) {
  *os << "terminator " << static_cast<int>(c.terminator);
}

class TerminatorTest : public SerialPortTest, public ::testing::WithParamInterface<Terminator> {};

TEST_P(TerminatorTest, OnlyATerminatorOf1To127IsWrittenAndCounted) {
  const Terminator& c = GetParam();
  const std::uint8_t data[] = {0x51, 0x52};
  EXPECT_EQ(port.WriteBytes(data, 2, c.terminator, 10), c.expected);
  EXPECT_EQ(peer.Receive(100), c.onLine);
  ASSERT_EQ(Traced().size(), 1u);
  EXPECT_EQ(Traced()[0], c.trace);
}

INSTANTIATE_TEST_SUITE_P(
    Values, TerminatorTest,
    ::testing::Values(Terminator{13, 3, {0x51, 0x52, 0x0D}, "COM7 TX: 51 52 0D \n"},
                      Terminator{127, 3, {0x51, 0x52, 0x7F}, "COM7 TX: 51 52 7F \n"},
                      Terminator{0, 2, {0x51, 0x52}, "COM7 TX: 51 52 \n"},
                      Terminator{-128, 2, {0x51, 0x52}, "COM7 TX: 51 52 \n"},   // byte 128
                      Terminator{-1, 2, {0x51, 0x52}, "COM7 TX: 51 52 \n"}));   // byte 255

TEST_F(SerialPortTest, WriteWithoutDataSendsOnlyTheTerminator) {
  const std::uint8_t data[] = {0x51};
  EXPECT_EQ(port.WriteBytes(data, 0, 13, 10), 1);
  EXPECT_EQ(port.WriteBytes(nullptr, 5, 0, 10), 0);
  EXPECT_EQ(port.WriteBytes(data, -3, 0, 10), 0);
  EXPECT_EQ(peer.Receive(100), Bytes({0x0D}));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(Traced(), std::vector<std::string>({"COM7 TX: 0D \n", "COM7 TX: \n", "COM7 TX: \n"}));
}

TEST_F(SerialPortTest, StaleInputIsDiscardedAndTracedBeforeTheWrite) {
  ASSERT_TRUE(peer.Send({0xA1, 0xB2, 0xC3, 0xD4, 0xE5}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::uint8_t data[] = {0x01, 0x02};
  EXPECT_EQ(port.WriteBytes(data, 2, 0, 0), 2);
  EXPECT_EQ(Traced(), std::vector<std::string>({"COM7 FB: A1 B2 C3 D4 E5 \n", "COM7 TX: 01 02 \n"}));
  EXPECT_EQ(Bytes(port.flushBuffer, port.flushBuffer + 6), Bytes({0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0}));
  EXPECT_EQ(peer.Receive(100), Bytes({0x01, 0x02}));
}

TEST_F(SerialPortTest, NoSinkSameCounts) {
  port.traceSink = nullptr;
  ASSERT_TRUE(peer.Send({1, 2, 3}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(port.DiscardInput(), 3);
  const std::uint8_t data[] = {9};
  EXPECT_EQ(port.WriteBytes(data, 1, 13, 0), 2);
  EXPECT_EQ(port.EmitTrace("x\n"), 0);
  EXPECT_TRUE(Traced().empty());
}

// A line that keeps talking through the discard: every byte is read and counted, only the first
// 65534 are kept, and the trace line is cut at the end of traceLine with a note of the rest.
// More than twice the buffer, so that bytes stored past it would run over traceLine into the
// fields behind it.
TEST_F(SerialPortTest, DiscardOfMoreInputThanTheBufferHoldsStaysInBounds) {
  constexpr int kSent = 140000;
  constexpr int kKept = SerialPort::kFlushCapacity - 1;
  // The stream must keep coming for the whole discard: a feeder thread that a loaded machine
  // leaves unscheduled for longer than the line's idle time lets the discard find the line quiet
  // and end early, which says nothing about the discard. Such a round is fed again, from the
  // start; a discard that miscounts or overruns its buffer fails every round.
  std::int32_t discarded = 0;
  for (int round = 0; round < 3 && discarded != kSent; ++round) {
    Traced().clear();
    std::atomic<int> queued{0};
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
      Bytes chunk(1000);
      for (int sent = 0; sent < kSent; sent += 1000) {
        for (int i = 0; i < 1000; ++i) chunk[i] = static_cast<std::uint8_t>((sent + i) % 251);
        if (!peer.Send(chunk)) break;
        queued = sent + 1000;
      }
      fed = true;
    });
    // The pty holds some 20 kB: let it fill before the discard starts, so that the discard never
    // finds the line quiet before the feeder is through.
    while (queued < 15000 && !fed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    discarded = port.DiscardInput();
    while (!fed) port.DiscardInput();  // an early end: keep the feeder from blocking
    feeder.join();
    if (discarded != kSent) {
      while (port.DiscardInput() > 0) {
      }
    }
  }

  EXPECT_EQ(discarded, kSent);
  EXPECT_EQ(port.baud, kBaud);
  EXPECT_EQ(port.traceEnabled, 1);
  bool keptInOrder = true;
  for (int i = 0; i < kKept; ++i) keptInOrder &= port.flushBuffer[i] == i % 251;
  EXPECT_TRUE(keptInOrder);
  EXPECT_EQ(port.flushBuffer[kKept], 0);
  ASSERT_EQ(Traced().size(), 1u);
  const std::string& line = Traced()[0];
  EXPECT_LT(line.size(), static_cast<std::size_t>(SerialPort::kTraceCapacity));
  ASSERT_GT(line.size(), 20u);
  EXPECT_EQ(line.compare(0, 18, "COM7 FB: 00 01 02 "), 0);
  const std::size_t shown = (line.find("...") - 9) / 3;
  EXPECT_EQ(line.substr(line.find("...")),
            "... (" + std::to_string(kSent - shown) + " more)\n");
}

// A line that never falls quiet (the wrong device on the port, a noisy cable) must not hold the
// discard, and with it every write, for as long as it keeps talking: the discard gives up after
// its limit and the write goes ahead.
TEST_F(SerialPortTest, DiscardGivesUpOnALineThatNeverFallsQuiet) {
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    while (!stop) {
      if (!peer.Send({0x55})) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::thread drain([this] { peer.Receive(300); });
  const auto start = Clock::now();
  const Bytes frame{'C'};
  const std::int32_t written = port.WriteBytes(frame.data(), 1, 0, 10);
  const double elapsedMs = MsSince(start);
  stop = true;
  chatter.join();
  drain.join();

  EXPECT_EQ(written, 1);
  EXPECT_GE(elapsedMs, SerialPort::kDiscardLimitMs - 50.0);
  EXPECT_LT(elapsedMs, SerialPort::kDiscardLimitMs + 1000.0);
  ASSERT_GE(Traced().size(), 2u);
  EXPECT_EQ(Traced()[0].compare(0, 11, "COM7 FB: 55"), 0);
  EXPECT_EQ(Traced().back(), "COM7 TX: 43 \n");
}

TEST_F(SerialPortTest, LongWriteTraceIsCutCleanly) {
  constexpr int kCount = 30000;
  Bytes data(kCount, 0x5A);
  std::thread drain([this] { peer.Receive(300); });
  EXPECT_EQ(port.WriteBytes(data.data(), kCount, 13, 0), kCount + 1);
  drain.join();
  ASSERT_EQ(Traced().size(), 1u);
  const std::string& line = Traced()[0];
  EXPECT_LT(line.size(), static_cast<std::size_t>(SerialPort::kTraceCapacity));
  const std::size_t cut = line.find("...");
  ASSERT_NE(cut, std::string::npos);
  const std::size_t shown = (cut - 9) / 3;
  EXPECT_EQ(line.substr(cut), "... (" + std::to_string(kCount + 1 - shown) + " more)\n");
}

// ----------------------------------------------------------------------------------------------
// Opening and probing.

class SerialOpenTest : public ::testing::Test {
 protected:
  PortFolder folder;
};

TEST_F(SerialOpenTest, ProbeAnswersTwoForWhatIsNoPort) {
  // Dangling links point into the test's own folder: a pty number freed here is soon reused by
  // a test running alongside, so a link to a hung-up pty may not dangle for long.
  ASSERT_EQ(::symlink((folder.Path() + "/gone").c_str(), folder.Entry(3).c_str()), 0);
  ASSERT_EQ(::symlink((folder.Path() + "/gone/tty").c_str(), folder.Entry(4).c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent/tty", folder.Entry(5).c_str()), 0);
  std::ofstream(folder.Entry(6)) << "not a tty";
  ASSERT_EQ(::symlink("/dev/null", folder.Entry(8).c_str()), 0);  // a device, but no tty
  ASSERT_EQ(::mkdir(folder.Entry(10).c_str(), 0700), 0);
  ASSERT_EQ(::symlink(folder.Entry(11).c_str(), folder.Entry(11).c_str()), 0);  // a loop

  SerialPort prober;
  for (const char* name : {"COM3", "COM4", "COM5", "COM6", "COM8", "COM9", "COM10", "COM11",
                           "COM0", "COM256",
                           "COM03", "COM1000", "COM", "com3", "LPT1", "", "COM3/../COM3",
                           "../COM3"}) {
    EXPECT_EQ(prober.ProbePort(name), platform::kErrorFileNotFound) << '"' << name << '"';
  }
  EXPECT_EQ(prober.ProbePort(nullptr), platform::kErrorFileNotFound);
}

TEST_F(SerialOpenTest, ProbeAnswersFiveWhileAnotherHandleHoldsThePort) {
  PtyPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.LinkAs(folder, 255));
  SerialPort prober;
  EXPECT_EQ(prober.ProbePort("COM255"), 0);

  SerialPort holder;
  ASSERT_EQ(holder.OpenPort("COM255", kBaud), 0);
  EXPECT_EQ(prober.ProbePort("COM255"), platform::kErrorAccessDenied);
  SerialPort second;
  EXPECT_EQ(second.OpenPort("COM255", kBaud), platform::kErrorAccessDenied);
  EXPECT_FALSE(second.IsOpen());
  // The refused open must not have taken the holder's lock or exclusive flag with it.
  EXPECT_EQ(prober.ProbePort("COM255"), platform::kErrorAccessDenied);

  holder.ClosePort();
  EXPECT_EQ(prober.ProbePort("COM255"), 0);
}

// A program that guards its tty with the exclusive flag alone (no flock) still holds the port,
// also for root, whom the flag itself does not stop; and probing it leaves its flag in place.
TEST_F(SerialOpenTest, ProbeAnswersFiveForAHolderWithTheExclusiveFlagOnly) {
  PtyPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.LinkAs(folder, 14));
  const int holder = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);

  SerialPort prober;
  EXPECT_EQ(prober.ProbePort("COM14"), platform::kErrorAccessDenied);
  SerialPort second;
  EXPECT_EQ(second.OpenPort("COM14", kBaud), platform::kErrorAccessDenied);
#ifdef TIOCGEXCL
  int stillHeld = 0;
  ASSERT_EQ(::ioctl(holder, TIOCGEXCL, &stillHeld), 0);
  EXPECT_NE(stillHeld, 0);
#endif

  ::ioctl(holder, TIOCNXCL);  // a pty keeps the flag past the close otherwise
  ::close(holder);
  EXPECT_EQ(prober.ProbePort("COM14"), 0);
}

TEST_F(SerialOpenTest, ProbeAnswersFiveWhileAnotherProcessHoldsThePort) {
  PtyPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.LinkAs(folder, 12));
  int toParent[2];
  int toChild[2];
  ASSERT_EQ(::pipe(toParent), 0);
  ASSERT_EQ(::pipe(toChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::SerialHandle handle = platform::kNoSerial;
    const char opened = platform::SerialOpen("COM12", kBaud, &handle) == 0 ? 'y' : 'n';
    (void)!::write(toParent[1], &opened, 1);
    char done = 0;
    (void)!::read(toChild[0], &done, 1);  // hold the port until the parent has probed
    // Closed, not just left behind: a pty keeps the exclusive flag of a holder that dies.
    platform::SerialClose(handle);
    ::_exit(0);
  }
  char opened = 0;
  ASSERT_EQ(::read(toParent[0], &opened, 1), 1);
  SerialPort prober;
  const std::int32_t whileHeld = prober.ProbePort("COM12");
  (void)!::write(toChild[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) ::close(fd);

  EXPECT_EQ(opened, 'y');
  EXPECT_EQ(whileHeld, platform::kErrorAccessDenied);
  EXPECT_EQ(prober.ProbePort("COM12"), 0);  // released by the holder
}

// Probes as a user without root, for whom the tty's exclusive flag (not only the flock) counts:
// as root in a child that drops to nobody, else right here.
std::int32_t ProbeWithoutRoot(const char* portName) {
  if (::geteuid() != 0) return SerialPort().ProbePort(portName);
  int result[2];
  if (::pipe(result) != 0) return -100;
  const pid_t child = ::fork();
  if (child < 0) return -101;
  if (child == 0) {
    std::int32_t code = -102;
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) code = platform::SerialProbe(portName);
    (void)!::write(result[1], &code, sizeof code);
    ::_exit(0);
  }
  std::int32_t code = -103;
  (void)!::read(result[0], &code, sizeof code);
  ::waitpid(child, nullptr, 0);
  ::close(result[0]);
  ::close(result[1]);
  return code;
}

TEST_F(SerialOpenTest, ClosedPortOpensAgainForAUserWithoutRoot) {
  PtyPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.LinkAs(folder, 6));
  if (::geteuid() == 0) {  // let nobody reach the folder and the tty
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(peer.SlavePath().c_str(), 65534, static_cast<gid_t>(-1)), 0);
  }
  ASSERT_EQ(ProbeWithoutRoot("COM6"), 0);
  {
    SerialPort holder;
    ASSERT_EQ(holder.OpenPort("COM6", kBaud), 0);
    EXPECT_EQ(ProbeWithoutRoot("COM6"), platform::kErrorAccessDenied);
  }
  // A pty remembers the exclusive flag past the last close unless the holder clears it.
  EXPECT_EQ(ProbeWithoutRoot("COM6"), 0);
}

TEST_F(SerialOpenTest, FailedOpenKeepsNameAndBaud) {
  PtyPeer peer;
  ASSERT_TRUE(peer.Ok());
  ASSERT_TRUE(peer.LinkAs(folder, 2));
  SerialPort port;
  ASSERT_EQ(port.OpenPort("COM2", kBaud), 0);
  port.ClosePort();

  EXPECT_EQ(port.OpenPort("COM9", 9600), platform::kErrorFileNotFound);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_STREQ(port.name, "COM2");
  EXPECT_EQ(port.baud, kBaud);

  SerialPort fresh;
  EXPECT_EQ(fresh.OpenPort("COM9", kBaud), platform::kErrorFileNotFound);
  EXPECT_STREQ(fresh.name, "");
  EXPECT_EQ(fresh.baud, 9600u);
}

// ----------------------------------------------------------------------------------------------
// A line that goes away: each transfer reopens the port by its name once the peer is back, and
// gives -1 without a trace line while it is not.

enum class Transfer { kWrite, kRead, kDiscard };

std::int32_t RunTransfer(SerialPort& port, Transfer transfer) {
  static const std::uint8_t data[] = {0x61, 0x62, 0x63};
  std::uint8_t buffer[16];
  switch (transfer) {
    case Transfer::kWrite:
      return port.WriteBytes(data, 3, 0, 0);
    case Transfer::kRead:
      return port.ReadBytes(buffer, 15, 300, false);
    case Transfer::kDiscard:
      return port.DiscardInput();
  }
  return -2;
}

void PrintTo(Transfer transfer, std::ostream* os) {
  *os << (transfer == Transfer::kWrite ? "write" : transfer == Transfer::kRead ? "read" : "discard");
}

class HangUpTest : public SerialPortTest, public ::testing::WithParamInterface<Transfer> {};

TEST_P(HangUpTest, PeerBackOnTheSameNameIsReopened) {
  peer.HangUp();
  PtyPeer back;
  ASSERT_TRUE(back.Ok());
  ASSERT_TRUE(back.LinkAs(folder, kCom));
  ASSERT_TRUE(back.Send({}));

  std::thread answer;
  if (GetParam() == Transfer::kRead) {
    answer = std::thread([&back] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      back.Send({0x71, 0x72});
    });
  }
  const std::int32_t result = RunTransfer(port, GetParam());
  if (answer.joinable()) answer.join();

  EXPECT_TRUE(port.IsOpen());
  EXPECT_STREQ(port.name, "COM7");
  EXPECT_EQ(port.baud, kBaud);
  switch (GetParam()) {
    case Transfer::kWrite:
      EXPECT_EQ(result, 3);
      EXPECT_EQ(back.Receive(100), Bytes({0x61, 0x62, 0x63}));
      break;
    case Transfer::kRead:
      EXPECT_EQ(result, 2);
      break;
    case Transfer::kDiscard:
      EXPECT_EQ(result, 0);
      break;
  }
  // The reopened handle is the one and only holder again.
  EXPECT_EQ(SerialPort().ProbePort("COM7"), platform::kErrorAccessDenied);
}

TEST_P(HangUpTest, PeerGoneForGoodGivesMinusOne) {
  peer.HangUp();
  // The name must stay dead: the freed pty number may soon belong to a test running alongside.
  ASSERT_EQ(::unlink(folder.Entry(kCom).c_str()), 0);
  ASSERT_EQ(::symlink((folder.Path() + "/gone").c_str(), folder.Entry(kCom).c_str()), 0);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(RunTransfer(port, GetParam()), -1);
  EXPECT_LT(MsSince(start), 200.0);
  EXPECT_TRUE(Traced().empty());
  EXPECT_EQ(RunTransfer(port, GetParam()), -1);  // and again, from the failed state
  EXPECT_STREQ(port.name, "COM7");
}

INSTANTIATE_TEST_SUITE_P(Transfers, HangUpTest,
                         ::testing::Values(Transfer::kWrite, Transfer::kRead, Transfer::kDiscard),
                         [](const ::testing::TestParamInfo<Transfer>& info) {
                           switch (info.param) {
                             case Transfer::kWrite: return std::string("Write");
                             case Transfer::kRead: return std::string("Read");
                             case Transfer::kDiscard: return std::string("Discard");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace quaverton
