// The readout where its parts meet: a fresh reading of a device that is not active (its select,
// the settle after it, a reply that is not the device's own), what a reading on the way leaves
// for the diagonal line, a hand move that an emergency stop overtakes, and frames that never
// reached a pulled line. Against devices that take time to travel.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/protocol.h"
#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Device 1 starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm. Device 2 starts
// at a place of its own, so that a reading of one cannot pass for the other. 100 µm is 1600
// microsteps, and takes 0.2 s.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
constexpr sim::Counts kStart2{176000, 168000, 88000};  // (11000, 10500, 5500) µm
constexpr double kStepUm = 0.0625;
constexpr double kSpeedUmPerS = 500.0;
constexpr double kPi = 3.141592653589793;

using Clock = std::chrono::steady_clock;

std::vector<double> Um(sim::Counts c) { return {c.x * kStepUm, c.y * kStepUm, c.z * kStepUm}; }

// A position reply as the controller sends it: the device, three counts, the end byte.
std::vector<std::uint8_t> PositionReply(std::uint8_t device, sim::Counts c) {
  std::vector<std::uint8_t> reply{device};
  for (std::uint32_t v : {c.x, c.y, c.z}) {
    for (int b = 0; b < 4; ++b) reply.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  reply.push_back(protocol::kEndByte);
  return reply;
}

// What a test does to the controller at one moment of a command that runs meanwhile: `act` runs
// on a thread of its own once the controller has sent `reply` (since its records were last
// cleared). Joined when it goes, also when an assertion returns early.
class OnReply {
 public:
  OnReply(sim::Simulator& controller, std::vector<std::uint8_t> reply, std::function<void()> act)
      : thread_([&controller, reply, act, this] {
          const auto deadline = Clock::now() + std::chrono::seconds(5);
          while (Clock::now() < deadline) {
            for (const auto& r : controller.Replies()) {
              if (r.bytes != reply) continue;
              act();
              acted_ = true;
              return;
            }
            SleepMs(1);
          }
        }) {}
  ~OnReply() { Join(); }
  OnReply(const OnReply&) = delete;
  OnReply& operator=(const OnReply&) = delete;

  // \return whether `act` ran.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return acted_;
  }

 private:
  bool acted_ = false;
  std::thread thread_;
};

// One controller with devices 1 and 2 travelling at kSpeedUmPerS, moves acknowledged as soon as
// their frame is in, so that a command returns while its device is on its way.
class ReadoutSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimConfig config = Slow({1, 2}, kSpeedUmPerS);
    config.ackAtEnd = false;
    config.position[1] = kStart2;
    rig_ = std::make_unique<Rig>(std::vector<sim::SimConfig>{config});
    unit_ = rig_->unit(0);
    ASSERT_NE(unit_, nullptr);
  }

  Rig& rig() { return *rig_; }
  ControllerUnit& unit() { return *unit_; }
  sim::Simulator& controller() { return rig_->sim(0); }

  std::vector<double> Cached(int d) const {
    double p[3] = {0.0, 0.0, 0.0};
    unit_->GetCurrentPosition(d, p);
    return {p[0], p[1], p[2]};
  }
  // The phase of device d's travel and its target.
  std::vector<double> Travel(int d) const {
    double s[5] = {-1.0, 0.0, 0.0, 0.0, 0.0};
    unit_->GetTravelState(d, s);
    return {s[0], s[1], s[2], s[3]};
  }

  // The frames since the records were last cleared, as Rig::Commands shows them, position
  // queries as "C".
  std::vector<std::string> Frames() const {
    std::vector<std::string> out;
    for (const auto& r : rig_->sim(0).Frames()) out.push_back(Rig::Describe(r.bytes));
    return out;
  }

  bool AwaitOnline(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (unit_->Online() != 1) {
      if (Clock::now() > deadline) return false;
      SleepMs(10);
    }
    return true;
  }

 private:
  std::unique_ptr<Rig> rig_;
  ControllerUnit* unit_ = nullptr;
};

std::string Listed(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += "[" + t + "] ";
  return out;
}

// The position queries between the fresh reading's select of device 2 and the select of device 1
// after it.
int QueriesOfTheFreshReading(const std::vector<std::string>& frames) {
  int queries = -1;
  for (const auto& f : frames) {
    if (f == "I 2") queries = 0;
    if (f == "I 1" && queries >= 0) return queries;
    if (f == "C" && queries >= 0) ++queries;
  }
  return -1;
}

// --- a fresh reading's replies ------------------------------------------------------------------

// What happens to the fresh reading's first query, between its select and its answer.
struct FirstReply {
  const char* name;
  std::function<void(sim::Simulator&)> spoil;
  bool taken;  // the reading asks again and takes the device's own answer
};

void PrintTo(const FirstReply& c, std::ostream* os) { *os << c.name; }

class FreshReadingReply : public ReadoutSeams, public ::testing::WithParamInterface<FirstReply> {};

// A first answer that is not device 2's own, whole and clean, is never taken for device 2: the
// reading asks once more and takes the second. A controller that answers both for another device
// (restarted after the select, its selection back on device 1) leaves device 2's cache as it was.
TEST_P(FreshReadingReply, TakesOnlyTheDevicesOwnAnswer) {
  const FirstReply& c = GetParam();
  const std::vector<double> start2 = Um(kStart2);
  ASSERT_EQ(Cached(2), start2);
  ASSERT_TRUE(rig().WaitForUpdates(0, 1));
  controller().ClearRecords();
  ResetCallStatus();
  // The select of device 2 answered: the query that follows it is the one spoilt.
  OnReply spoil(controller(), {2, protocol::kEndByte}, [&] { c.spoil(controller()); });
  const std::int32_t answer = unit().ReadDevice(2);
  ASSERT_TRUE(spoil.Join());
  const std::vector<std::string> frames = Frames();
  EXPECT_EQ(QueriesOfTheFreshReading(frames), 2) << Listed(frames);
  if (c.taken) {
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOk);
  } else {
    EXPECT_EQ(answer, -1);
    EXPECT_EQ(CurrentCallStatus().code, StatusCode::kBadReply);
  }
  EXPECT_EQ(Cached(2), start2);
  EXPECT_EQ(controller().ActiveDevice(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FreshReadingReply,
    ::testing::Values(FirstReply{"StrayReplyOfDevice1First",
                                 [](sim::Simulator& s) {
                                   sim::Faults f;
                                   f.garbage = PositionReply(1, sim::Counts{48000, 48000, 48000});
                                   s.SetFaults(f);
                                 },
                                 true},
                      FirstReply{"NoAnswer",
                                 [](sim::Simulator& s) {
                                   sim::Faults f;
                                   f.silentLetter = protocol::kPosition;
                                   f.framesLeft = 1;
                                   s.SetFaults(f);
                                 },
                                 true},
                      FirstReply{"CutShort",
                                 [](sim::Simulator& s) {
                                   sim::Faults f;
                                   f.truncateBy = 4;
                                   f.framesLeft = 1;
                                   s.SetFaults(f);
                                 },
                                 true},
                      FirstReply{"AnswersForDevice1", [](sim::Simulator& s) { s.Restart(0); },
                                 false}),
    [](const ::testing::TestParamInfo<FirstReply>& info) { return std::string(info.param.name); });

// Every select of a fresh reading is answered, then the exchange's pause and the settle pass
// before the next frame goes out: the query that counts for device 2, and the poller's first
// query for device 1 after it.
TEST_F(ReadoutSeams, AFreshReadingLetsEachSelectSettle) {
  constexpr double kOwedS = (protocol::kAfterExchangeMs + protocol::kSelectSettleMs) / 1000.0;
  ASSERT_TRUE(rig().WaitForUpdates(0, 1));
  controller().ClearRecords();
  ASSERT_EQ(unit().ReadDevice(2), 0);
  ASSERT_TRUE(rig().WaitForUpdates(0, 1));
  const std::vector<sim::Record> frames = controller().Frames();
  const std::vector<sim::Record> replies = controller().Replies();
  int selects = 0;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const std::vector<std::uint8_t>& select = frames[i].bytes;
    if (select.size() != 2 || select[0] != protocol::kSelect) continue;
    ++selects;
    const sim::Record* answer = nullptr;
    for (const auto& r : replies) {
      if (r.firstByteTime < frames[i].lastByteTime) continue;
      if (r.bytes == std::vector<std::uint8_t>{select[1], protocol::kEndByte}) answer = &r;
      break;
    }
    ASSERT_NE(answer, nullptr) << Rig::Describe(select) << " was not answered";
    const double gap = frames[i + 1].firstByteTime - answer->lastByteTime;
    RecordProperty("select_" + std::to_string(selects) + "_gap_ms", std::to_string(gap * 1000.0));
    EXPECT_GE(gap, kOwedS) << Rig::Describe(select) << " answered, then "
                           << Rig::Describe(frames[i + 1].bytes);
  }
  EXPECT_EQ(selects, 2) << Listed(Frames());
}

// --- a reading on the way, and the diagonal line ------------------------------------------------

// Device 2 travels along its X-Z line at 80 degrees: its X arrives after 0.6 s, its Z some 3.4 s
// after the frame. With device 1 active, a fresh reading finds it on its way, X at its target and
// Z still climbing; the reading ends at its bound with the travel still under way. The device
// does not stand where it was read: its Z moved since the reading before, so the linked move
// that follows (device 1 along Y, Z not linked, so device 2's Z keeps the place it was read at)
// puts device 2's X on its line at that Z, as for any move of the line's second axis.
TEST_F(ReadoutSeams, AFollowerReadOnItsWayKeepsToItsDiagonalLine) {
  constexpr double kAngle = 80.0;
  const std::vector<double> start2 = Um(kStart2);
  ASSERT_EQ(unit().SetCurrentDevice(2), 0);
  ASSERT_TRUE(rig().WaitForUpdates(0, 1));
  ASSERT_EQ(unit().SetDiagonalMode("X-Z", kAngle), 0);  // through where device 2 stands
  ASSERT_EQ(unit().SetCurrentPosition(2, start2[0] + 300.0, start2[1], start2[2]), 0);
  const std::vector<double> target2 = Travel(2);
  ASSERT_EQ(target2[0], 1.0);
  ASSERT_EQ(target2[1], start2[0] + 300.0);
  ASSERT_GT(target2[3], start2[2] + 1600.0) << "Z follows X on the line";
  ASSERT_EQ(unit().SetCurrentDevice(1), 0);
  ASSERT_EQ(unit().SetLinkXY(3), 0);

  ASSERT_EQ(unit().ReadDevice(2), 0);
  const std::vector<double> read = Cached(2);
  ASSERT_EQ(Travel(2)[0], 1.0) << "device 2 was not on its way any more";
  ASSERT_EQ(read[0], target2[1]) << "X had not arrived";
  ASSERT_LT(read[2], target2[3]) << "Z had arrived";

  controller().ClearRecords();
  ASSERT_EQ(unit().SetCurrentPosition(1, 10000.0, 10100.0, 5000.0), 0);
  std::vector<std::string> moves2;
  int selected = 1;
  for (const auto& f : rig().Commands(0)) {
    if (f.rfind("I ", 0) == 0) selected = std::stoi(f.substr(2));
    if (f.rfind("M ", 0) == 0 && selected == 2) moves2.push_back(f);
  }
  ASSERT_EQ(moves2.size(), 1u) << Listed(rig().Commands(0));
  std::uint32_t x = 0, y = 0, z = 0;
  ASSERT_EQ(std::sscanf(moves2[0].c_str(), "M %u %u %u", &x, &y, &z), 3);
  EXPECT_EQ(z, static_cast<std::uint32_t>(std::lround(read[2] / kStepUm)));
  EXPECT_EQ(y, kStart2.y + k100);
  const double onTheLine = start2[0] + (z * kStepUm - start2[2]) / std::tan(kAngle * kPi / 180.0);
  EXPECT_NEAR(x, onTheLine / kStepUm, 1.0)
      << "X " << x * kStepUm << " µm, the line has " << onTheLine << " µm at Z " << z * kStepUm;
}

// --- a hand move and the emergency stop ----------------------------------------------------------

struct StopCase {
  const char* name;
  bool stop;               // an emergency stop between the poll that saw the hand move and the next
  std::uint32_t follower;  // where device 2 ends in X
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class HandMoveAndStop : public ReadoutSeams, public ::testing::WithParamInterface<StopCase> {};

// Devices 1 and 2 linked; device 1 is turned by 100 µm while the poller is parked, so that its
// first poll after it reads device 1 where the hand left it: seen, it waits for the next poll,
// which finds device 1 at rest and passes the move on. A stop in between ends that: the move
// seen before the stop is not passed on after it.
TEST_P(HandMoveAndStop, AMoveSeenBeforeTheStopIsNotPassedOnAfterIt) {
  const StopCase& c = GetParam();
  ASSERT_EQ(unit().SetLinkXY(3), 0);
  ASSERT_TRUE(unit().PausePoller());
  controller().TurnKnob(1, k100, 0, 0);
  const bool rested = WaitAtRest(rig(), 0, 2000);
  controller().ClearRecords();
  unit().ResumePoller();
  ASSERT_TRUE(rested);
  if (c.stop) {
    std::int32_t answer = -2;
    OnReply stop(controller(), PositionReply(1, sim::Counts{kAt + k100, kAt, kAtZ}),
                 [&] { answer = unit().CommandInterrupt(); });
    ASSERT_TRUE(stop.Join());
    EXPECT_EQ(answer, 1);
    const std::vector<std::string> frames = Frames();
    ASSERT_GE(frames.size(), 2u);
    ASSERT_EQ(frames[1], "3") << "the stop came after the next poll: " << Listed(frames);
  }
  ASSERT_TRUE(rig().WaitForUpdates(0, 4));
  ASSERT_TRUE(WaitAtRest(rig(), 0, 2000));
  EXPECT_EQ(controller().Position(1).x, kAt + k100);
  EXPECT_EQ(controller().Position(2).x, c.follower) << Listed(rig().Commands(0));
}

INSTANTIATE_TEST_SUITE_P(Stops, HandMoveAndStop,
                         ::testing::Values(StopCase{"NoStop", false, kStart2.x + k100},
                                           StopCase{"StopInBetween", true, kStart2.x}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// --- frames that never reached the line ----------------------------------------------------------

struct LostFrame {
  const char* name;
  std::function<std::int32_t(ControllerUnit&)> send;
  std::int32_t answer;
};

void PrintTo(const LostFrame& c, std::ostream* os) { *os << c.name; }

class FrameOnAPulledLine : public ReadoutSeams, public ::testing::WithParamInterface<LostFrame> {};

// Device 1 on a 4 s move to (12000, 10000, 5000) µm when the cable is pulled. A frame that then
// cannot be written changes nothing of that travel: not its target (another move), not its kind
// (the centre), not its end (an emergency stop the controller never got). Plugged in again, the
// device goes on to the target, and its travel ends there.
TEST_P(FrameOnAPulledLine, LeavesTheTravelUnderWayAsItWas) {
  const LostFrame& c = GetParam();
  ASSERT_EQ(unit().SetCurrentPosition(1, 12000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(rig().WaitForUpdates(0, 1));
  const std::vector<double> before = Travel(1);
  ASSERT_EQ(before, (std::vector<double>{1.0, 12000.0, 10000.0, 5000.0}));
  controller().DropLine();
  ResetCallStatus();
  EXPECT_EQ(c.send(unit()), c.answer);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kLineDown);
  EXPECT_EQ(Travel(1), before);
  controller().RestoreLine();
  ASSERT_TRUE(AwaitOnline(5000));
  ASSERT_TRUE(controller().Moving(1)) << "the line came back after the device arrived";
  ASSERT_TRUE(WaitAtRest(rig(), 0, 8000));
  ASSERT_TRUE(rig().WaitForUpdates(0, 2));
  EXPECT_EQ(Um(controller().Position(1)), (std::vector<double>{12000.0, 10000.0, 5000.0}));
  EXPECT_EQ(Travel(1), (std::vector<double>{2.0, 12000.0, 10000.0, 5000.0}));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameOnAPulledLine,
    ::testing::Values(LostFrame{"Move",
                                [](ControllerUnit& u) {
                                  return u.SetCurrentPosition(1, 11000.0, 11000.0, 5000.0);
                                },
                                -1},
                      LostFrame{"Centre", [](ControllerUnit& u) { return u.CommandLetter('N'); },
                                0},
                      LostFrame{"Stop", [](ControllerUnit& u) { return u.CommandInterrupt(); }, 0}),
    [](const ::testing::TestParamInfo<LostFrame>& info) { return std::string(info.param.name); });

// --- a linked leader stopped short -------------------------------------------------------------

// A hand holds a linked leader half way (a stall looks the same): what its move fell short of the
// target is a hand move, passed on once the leader has stood still, so that the follower keeps
// its offset from the leader.
TEST_F(ReadoutSeams, ALeaderStoppedShortTakesItsFollowerAlong) {
  ASSERT_EQ(unit().SetLinkXY(3), 0);
  // 1000 µm: 2 s of travel each, the follower's frame first; both acknowledged at once.
  ASSERT_EQ(unit().SetCurrentPosition(1, 11000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(controller().Moving(1));
  controller().TurnKnob(1, 0, 0, 0);  // held where it is
  const sim::Counts held = controller().Position(1);
  ASSERT_LT(held.x, kAt + 10 * k100) << "the leader arrived before the hand held it";
  const sim::Counts want{kStart2.x + (held.x - kAt), kStart2.y, kStart2.z};
  const auto deadline = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < deadline &&
         (controller().Moving(2) || !(controller().Position(2) == want))) {
    SleepMs(20);
  }
  EXPECT_EQ(controller().Position(2), want) << Listed(rig().Commands(0));
  EXPECT_EQ(controller().Position(1), held);
}

}  // namespace
}  // namespace quaverton::testing
