// Moves in the device and the real frame, the move primitive and the action commands, checked on
// the frames the simulated controller received.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sim_unit.h"

namespace quaverton::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Xyz {
  double x, y, z;
};

struct IssueCase {
  const char* what;
  std::int32_t device;
  Xyz target;
  std::int32_t result;
  bool sent;           // a move frame went out with `counts`
  sim::Counts counts;  // also the cached position afterwards, times 0.0625
};

// Device 1 has 0.0625 µm per microstep; device 3 is not connected, so it has no step size.
const IssueCase kIssueCases[] = {
    {"rounds down below a half", 1, {100.03, 200.0, 50.0}, 0, true, {1600, 3200, 800}},
    {"rounds up from a half", 1, {100.04, 200.0, 50.0}, 0, true, {1601, 3200, 800}},
    {"exact half step goes up", 1, {100.03125, 0.0, 0.0}, 0, true, {1601, 0, 0}},
    {"the travel limit itself", 1, {25000.0, 25000.0, 25000.0}, 0, true, {400000, 400000, 400000}},
    {"negative axes go to zero", 1, {-5.0, 200.0, -0.01}, 0, true, {0, 3200, 0}},
    {"one step past the limit", 1, {25000.032, 0.0, 0.0}, -1, false, {}},
    {"past the limit on Z only", 1, {0.0, 0.0, 25000.04}, -1, false, {}},
    {"a count that wraps 32 bits", 1, {268435456.0, 0.0, 0.0}, -1, false, {}},
    {"beyond 64-bit counts", 1, {1.0e300, 0.0, 0.0}, -1, false, {}},
    {"NaN", 1, {kNaN, 200.0, 50.0}, -1, false, {}},
    {"infinity", 1, {100.0, kInf, 50.0}, -1, false, {}},
    {"minus infinity", 1, {100.0, 200.0, -kInf}, -1, false, {}},
    {"device without step size", 3, {100.0, 200.0, 50.0}, -1, false, {}},
    {"no such device", 5, {100.0, 200.0, 50.0}, -1, false, {}},
};

TEST(IssueMove, QuantisesClampsAndRefusesBeforeSending) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  for (const IssueCase& c : kIssueCases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(unit->PausePoller());
    fixture.sim().ClearRecords();
    const int i = (c.device >= 1 && c.device <= 4) ? c.device - 1 : 0;
    const Vec3 held = unit->DeviceAt(i + 1)->pos.Load();
    const Xyz before{held.x, held.y, held.z};
    if (c.device == 5) {
      EXPECT_EQ(unit->IssueMove(5), -1);
    } else {
      unit->DeviceAt(i + 1)->pos.Store(Vec3{c.target.x, c.target.y, c.target.z});
      EXPECT_EQ(unit->IssueMove(c.device), c.result);
    }
    if (c.sent) {
      ASSERT_EQ(CommandFrames(fixture.sim()).size(), 1u);
      EXPECT_EQ(CommandFrames(fixture.sim())[0], MoveFrame(c.counts.x, c.counts.y, c.counts.z));
      // The cache holds what the controller was told, not the target.
      EXPECT_EQ(unit->DeviceAt(i + 1)->pos.Load().x, c.counts.x * 0.0625);
      EXPECT_EQ(unit->DeviceAt(i + 1)->pos.Load().y, c.counts.y * 0.0625);
      EXPECT_EQ(unit->DeviceAt(i + 1)->pos.Load().z, c.counts.z * 0.0625);
      double real[3];
      unit->GetRealPosition(c.device, real);
      EXPECT_EQ(real[0], c.counts.x * 0.0625);
    } else {
      EXPECT_EQ(fixture.sim().WaitForFrames(1, 100), 0u);
      if (c.device == 5) {
        EXPECT_EQ(unit->DeviceAt(1)->pos.Load().x, before.x);
      }
    }
    unit->ResumePoller();
  }
}

TEST(IssueMove, RefusedLimitKeepsTheClampInTheCache) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  ASSERT_TRUE(unit->PausePoller());
  unit->DeviceAt(1)->pos.Store(Vec3{-3.0, 30000.0, -1.0});
  EXPECT_EQ(unit->IssueMove(0), -1);
  EXPECT_EQ(unit->DeviceAt(1)->pos.Load().x, 0.0);
  EXPECT_EQ(unit->DeviceAt(1)->pos.Load().y, 30000.0);
  EXPECT_EQ(unit->DeviceAt(1)->pos.Load().z, 0.0);
  unit->ResumePoller();
}

TEST(IssueMove, WritesTheTargetLineToTheSerialLog) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  // Counts 1600, 3205 and 88.
  ASSERT_EQ(unit->SetCurrentPosition(1, 100.0, 200.3125, 5.5), 0);
  EXPECT_NE(fixture.LogText().find("\nX=100.00 Y=200.31 Z=5.50\n"), std::string::npos);
}

TEST(SetCurrentPosition, MovesTheActiveDeviceAndThePollerSeesIt) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  fixture.sim().ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, 100.0, 200.0, 50.0), 0);
  EXPECT_EQ(fixture.sim().Position(1), (sim::Counts{1600, 3200, 800}));
  ASSERT_TRUE(fixture.WaitForUpdates(1));
  double p[3];
  unit->GetCurrentPosition(1, p);
  EXPECT_EQ(p[0], 100.0);
  EXPECT_EQ(p[1], 200.0);
  EXPECT_EQ(p[2], 50.0);
}

// A move command that would not carry its target to the named device sends nothing and leaves
// the cache as it was: a device that is not active (without linking nothing selects it), and
// targets that IssueMove refuses.
struct RefusedMove {
  const char* name;
  bool real;  // SetRealPosition, else SetCurrentPosition
  std::int32_t device;
  double x, y, z;
};

class RefusedMoveTest : public ::testing::TestWithParam<RefusedMove> {};

TEST_P(RefusedMoveTest, AnswersMinusOneSendsNothingAndKeepsTheCache) {
  const RefusedMove& c = GetParam();
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->GetCurrentDevice(), 1);
  double before[3], realBefore[3];
  unit->GetCurrentPosition(c.device, before);
  unit->GetRealPosition(c.device, realBefore);
  fixture.sim().ClearRecords();
  const std::int32_t r = c.real ? unit->SetRealPosition(c.device, c.x, c.y, c.z)
                                : unit->SetCurrentPosition(c.device, c.x, c.y, c.z);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(CommandFrames(fixture.sim()).empty());
  double after[3], realAfter[3];
  unit->GetCurrentPosition(c.device, after);
  unit->GetRealPosition(c.device, realAfter);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_EQ(after[axis], before[axis]) << "axis " << axis;
    EXPECT_EQ(realAfter[axis], realBefore[axis]) << "axis " << axis;
  }
  EXPECT_EQ(fixture.sim().Position(1), (sim::Counts{160000, 160000, 80000}));
  EXPECT_EQ(fixture.sim().Position(2), (sim::Counts{160000, 160000, 80000}));
}

// A device identification did not find, even with step sizes and named as the active device:
// the move would go to the device the controller really has selected.
TEST(SetCurrentPosition, AnAbsentDeviceIsNeverMoved) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDeviceType(3, 1, 0, 1.0, 1.0), 0);
  unit->SetCurrentDevice(3);  // the controller does not answer for it
  fixture.sim().ClearRecords();
  EXPECT_EQ(unit->SetCurrentPosition(3, 1000.0, 2000.0, 3000.0), -1);
  EXPECT_EQ(unit->SetRealPosition(3, 1000.0, 2000.0, 3000.0), -1);
  EXPECT_TRUE(CommandFrames(fixture.sim()).empty());
  EXPECT_EQ(fixture.sim().Position(1), (sim::Counts{160000, 160000, 80000}));
}

INSTANTIATE_TEST_SUITE_P(
    Moves, RefusedMoveTest,
    ::testing::Values(RefusedMove{"InactiveDevice", false, 2, 100.0, 200.0, 50.0},
                      RefusedMove{"InactiveDeviceReal", true, 2, 100.0, 200.0, 50.0},
                      RefusedMove{"NaN", false, 1, kNaN, 0.0, 0.0},
                      RefusedMove{"PastTheLimit", false, 1, 0.0, 25000.04, 0.0},
                      RefusedMove{"NegativePastTheLimit", false, 1, -5.0, 0.0, 25000.04},
                      RefusedMove{"InfiniteReal", true, 1, kInf, 0.0, 0.0}),
    [](const ::testing::TestParamInfo<RefusedMove>& info) { return info.param.name; });

TEST(UnitOperations, DeviceNumbersOutsideOneToFourAreRefused) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  fixture.sim().ClearRecords();
  for (std::int32_t d : {0, -1, -2, 5, 2147483647, -2147483647 - 1}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(unit->SetCurrentPosition(d, 1.0, 1.0, 1.0), -1);
    EXPECT_EQ(unit->SetRealPosition(d, 1.0, 1.0, 1.0), -1);
    EXPECT_EQ(unit->SetCurrentDevice(d), -1);
    EXPECT_EQ(unit->SetDeviceType(d, -1, 0, 1.0, 1.0), -1);
    EXPECT_EQ(unit->RealToDevice(d, true), -1);
  }
  EXPECT_TRUE(CommandFrames(fixture.sim()).empty());
  EXPECT_EQ(unit->GetCurrentDevice(), 1);
}

// The handedness and angle examples: device position (1000, 2000, 50) as counts.
struct RealCase {
  const char* what;
  std::int32_t handedness;  // -1 mirrors X
  double angle;
  Xyz real;        // read back before the move
  Xyz realTarget;  // given to SetRealPosition
  sim::Counts sent;
};

const RealCase kRealCases[] = {
    {"mirrored at angle 0", -1, 0.0, {-1000.0, 2000.0, 50.0}, {-990.0, 2000.0, 50.0},
     {15840, 32000, 800}},
    {"turned by 90 degrees", 0, 90.0, {-2000.0, 1000.0000000000001, 50.0},
     {-1990.0, 1000.0000000000001, 50.0}, {16000, 31840, 800}},
    {"mirrored and turned", -1, 90.0, {-2000.0, -1000.0, 50.0},
     {-2000.0, -1000.0, 50.0}, {16000, 32000, 800}},
};

TEST(SetRealPosition, ConvertsMirroredAndTurnedTargetsToDeviceCounts) {
  for (const RealCase& c : kRealCases) {
    SCOPED_TRACE(c.what);
    sim::SimConfig config = FastConfig();
    config.position[0] = {16000, 32000, 800};
    SimUnit fixture(config);
    ControllerUnit* unit = fixture.unit();
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->SetDeviceType(1, c.handedness, 0, 1.0, 1.0), 0);
    unit->DeviceAt(1)->angle.store(c.angle);
    ASSERT_TRUE(fixture.WaitForUpdates(1));
    double real[3];
    unit->GetRealPosition(1, real);
    EXPECT_DOUBLE_EQ(real[0], c.real.x);
    EXPECT_DOUBLE_EQ(real[1], c.real.y);
    EXPECT_EQ(real[2], c.real.z);

    fixture.sim().ClearRecords();
    ASSERT_EQ(unit->SetRealPosition(1, c.realTarget.x, c.realTarget.y, c.realTarget.z), 0);
    const auto frames = CommandFrames(fixture.sim());
    ASSERT_EQ(frames.size(), 1u);  // sent also when the target equals the present position
    EXPECT_EQ(frames[0], MoveFrame(c.sent.x, c.sent.y, c.sent.z));
  }
}

TEST(SetCurrentDevice, SelectsOnTheControllerAndTakesEffectAtOnce) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  fixture.sim().ClearRecords();
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  EXPECT_EQ(unit->GetCurrentDevice(), 2);
  const auto frames = CommandFrames(fixture.sim());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (std::vector<std::uint8_t>{'I', 2}));
  EXPECT_EQ(fixture.sim().ActiveDevice(), 2);

  // The next move goes to the device just selected.
  fixture.sim().ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(2, 10.0, 20.0, 30.0), 0);
  EXPECT_EQ(fixture.sim().Position(2), (sim::Counts{160, 320, 480}));
  EXPECT_EQ(fixture.sim().Position(1), (sim::Counts{160000, 160000, 80000}));
}

struct ActionCase {
  const char* what;
  std::int32_t (ControllerUnit::*command)();
  std::uint8_t letter;
};

const ActionCase kActions[] = {
    {"home", &ControllerUnit::CommandHome, 'H'},
    {"centre", &ControllerUnit::CommandCenter, 'N'},
    {"interrupt", &ControllerUnit::CommandInterrupt, 0x03},
};

TEST(ActionCommands, SendOneLetterAndAnswerTheReplyBytes) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  for (const ActionCase& c : kActions) {
    SCOPED_TRACE(c.what);
    fixture.sim().ClearRecords();
    EXPECT_EQ((unit->*c.command)(), 1);
    const auto frames = CommandFrames(fixture.sim());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (std::vector<std::uint8_t>{c.letter}));
  }
}

TEST(ActionCommands, HomeMoveIsFollowedByThePoller) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->CommandHome(), 1);
  ASSERT_TRUE(fixture.WaitForUpdates(1));
  double p[3];
  unit->GetCurrentPosition(1, p);
  EXPECT_EQ(p[0], 0.0);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_EQ(p[2], 0.0);
}

TEST(ActionCommands, HomeWithoutReplyAnswersZeroAfterItsTimeLimit) {
  SimUnit fixture(FastConfig());
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  sim::Faults faults;
  faults.silentLetter = 'H';
  fixture.sim().SetFaults(faults);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(unit->CommandHome(), 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 10.0);
  EXPECT_LT(seconds, 10.0 + 2.0 + 3.0);  // one read slice past the budget, and a loaded machine
}

// --- a stop beside another thread's exchange --------------------------------------------------

struct LongCommand {
  const char* what;
  std::function<std::int32_t(ControllerUnit&)> run;
  std::uint8_t letter;     // its frame
  std::int32_t answer;     // once the stop has ended it: no acknowledgement
};
void PrintTo(const LongCommand& c, std::ostream* out) { *out << c.what; }

class StopBesideALongCommand : public ::testing::TestWithParam<LongCommand> {};

// Device 1 travels 2 s at the simulator's speed (a move of 6000 µm; the home from 10000 µm takes
// 3.3 s), acknowledged at its end; another thread's command waits for that acknowledgement with
// the line held (a move 2 s, a home 10 s). The stop from this thread goes out at once, between
// that frame and its reply; the controller answers only the stop, and each reply is where it
// belongs: the stop's 1 byte its answer, the stopped travel unacknowledged without a late byte
// or an identification after it, and nothing moves after the stop.
TEST_P(StopBesideALongCommand, GoesOutAtOnceAndEndsTheWait) {
  const LongCommand& c = GetParam();
  SimUnit fixture{sim::SimConfig()};
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  sim::Simulator& controller = fixture.sim();
  std::int32_t answer = -2;
  std::atomic<double> ended{0.0};
  std::thread other([&] {
    answer = c.run(*unit);
    ended.store(sim::Simulator::Now());
  });
  while (FramesOf(controller, c.letter).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // within its wait
  const std::uint32_t late = unit->line().LateReplies();
  const std::size_t repliesBefore = controller.Replies().size();
  const std::size_t identified = FramesOf(controller, 'K').size();
  const double called = sim::Simulator::Now();
  EXPECT_EQ(unit->CommandInterrupt(), 1);
  other.join();
  const std::vector<sim::Record> stops = FramesOf(controller, 0x03);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_LT(stops[0].firstByteTime - called, 0.3);
  EXPECT_EQ(answer, c.answer);
  EXPECT_LT(ended.load() - stops[0].firstByteTime, 0.5) << "the wait went on after the stop";
  // The one reply since is the stop's, and the next poll follows it.
  const std::vector<sim::Record> replies = controller.Replies();
  ASSERT_GT(replies.size(), repliesBefore);
  EXPECT_EQ(replies[repliesBefore].bytes, (std::vector<std::uint8_t>{0x0D}));
  EXPECT_GT(replies[repliesBefore].firstByteTime, stops[0].firstByteTime);

  ASSERT_TRUE(fixture.WaitForUpdates(3));
  const sim::Counts stopped = controller.Position(1);
  EXPECT_FALSE(controller.Moving(1));
  EXPECT_FALSE(stopped == (sim::Counts{160000, 160000, 80000})) << "it never set off";
  EXPECT_EQ(unit->line().LateReplies(), late);
  EXPECT_EQ(FramesOf(controller, c.letter).size(), 1u);
  EXPECT_EQ(FramesOf(controller, 'K').size(), identified)
      << "identified again: an acknowledgement was still awaited";
  double travel[5];
  ASSERT_EQ(unit->GetTravelState(1, travel), 0);
  EXPECT_EQ(travel[0], 5.0) << "came to rest where the stop left it";
  double p[3];
  unit->GetCurrentPosition(1, p);
  EXPECT_EQ(p[0], stopped.x * 0.0625);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopBesideALongCommand,
    ::testing::Values(
        LongCommand{"move",
                    [](ControllerUnit& u) { return u.SetCurrentPosition(1, 16000.0, 10000.0, 5000.0); },
                    'M', 0},
        LongCommand{"home", [](ControllerUnit& u) { return u.CommandHome(); }, 'H', 0}),
    [](const ::testing::TestParamInfo<LongCommand>& info) { return std::string(info.param.what); });

// Units that were never opened: no poller, so nothing may be stored or sent.
class UnopenedUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    UseProfileFolder(folder_.Path());
    unit_ = std::make_unique<ControllerUnit>();
  }
  void TearDown() override { unit_.reset(); }
  ScratchFolder folder_{"quaverton-motion-"};
  std::unique_ptr<ControllerUnit> unit_;
};

TEST_F(UnopenedUnit, CommandsBeforeThePollerRunsAnswerMinusOneAndStoreNothing) {
  ControllerUnit& unit = *unit_;
  const double x = unit.DeviceAt(2)->pos.Load().x, r = unit.DeviceAt(2)->real.Load().x;
  EXPECT_EQ(unit.SetCurrentPosition(2, 100.0, 200.0, 50.0), -1);
  EXPECT_EQ(unit.SetRealPosition(2, 100.0, 200.0, 50.0), -1);
  EXPECT_EQ(unit.SetCurrentDevice(2), -1);
  EXPECT_EQ(unit.CommandHome(), -1);
  EXPECT_EQ(unit.DeviceAt(2)->pos.Load().x, x);
  EXPECT_EQ(unit.DeviceAt(2)->real.Load().x, r);
  EXPECT_EQ(unit.DeviceAt(2)->link.RefReal()[0], 0.0);
  EXPECT_NE(unit.GetCurrentDevice(), 2);
}

TEST_F(UnopenedUnit, IssueMoveBeforeIdentificationSendsNothing) {
  ControllerUnit& unit = *unit_;
  unit.DeviceAt(1)->pos.StoreAxis(0, 100.0);
  EXPECT_EQ(unit.IssueMove(1), 0);
  EXPECT_EQ(unit.DeviceAt(1)->pos.Load().x, 100.0);  // not even quantised
}

struct InverseCase {
  const char* what;
  bool force;
  Xyz realShift;  // real position minus the real reference
  std::int32_t result;
  Xyz device;  // expected device position
};

// References: device (1000, 2000, 50), real (-1000, 2000, 50): mirrored, angle 0. The device
// position starts elsewhere, (7, 8, 9), to show what is recomputed and what is left.
const InverseCase kInverseCases[] = {
    {"unforced, no change", false, {0.0, 0.0, 0.0}, 0, {7.0, 8.0, 9.0}},
    {"forced, no change", true, {0.0, 0.0, 0.0}, 1, {1000.0, 2000.0, 50.0}},
    {"real X grows, device X shrinks", false, {10.0, 0.0, 0.0}, 1, {990.0, 2000.0, 50.0}},
    {"Z passes through", false, {0.0, 0.0, -20.0}, 1, {1000.0, 2000.0, 30.0}},
};

TEST_F(UnopenedUnit, RealToDeviceWorksFromTheReferences) {
  ControllerUnit& unit = *unit_;
  for (const InverseCase& c : kInverseCases) {
    SCOPED_TRACE(c.what);
    unit.DeviceAt(1)->handed.store(true);
    unit.DeviceAt(1)->angle.store(0.0);
    unit.DeviceAt(1)->link.Anchor(Vec3{1000.0, 2000.0, 50.0}, Vec3{-1000.0, 2000.0, 50.0});
    unit.DeviceAt(1)->real.Store(
        Vec3{-1000.0 + c.realShift.x, 2000.0 + c.realShift.y, 50.0 + c.realShift.z});
    unit.DeviceAt(1)->pos.Store(Vec3{7.0, 8.0, 9.0});
    EXPECT_EQ(unit.RealToDevice(1, c.force), c.result);
    EXPECT_EQ(unit.DeviceAt(1)->pos.Load().x, c.device.x);
    EXPECT_EQ(unit.DeviceAt(1)->pos.Load().y, c.device.y);
    EXPECT_EQ(unit.DeviceAt(1)->pos.Load().z, c.device.z);
  }
}

TEST_F(UnopenedUnit, CaptureLinkReferencesTakesOnlyMembers) {
  ControllerUnit& unit = *unit_;
  for (int i = 0; i < 4; ++i) {
    unit.DeviceAt(i + 1)->pos.Store(Vec3{100.0 * (i + 1), 10.0, 1.0});
    unit.DeviceAt(i + 1)->link.SetMember(i == 1 || i == 3);
  }
  for (int i = 0; i < 4; ++i) unit.DeviceAt(i + 1)->angle.store(0.0);
  unit.DeviceAt(2)->handed.store(true);
  unit.CaptureLinkReferences();
  EXPECT_EQ(unit.DeviceAt(1)->link.RefPos()[0], 0.0);
  EXPECT_EQ(unit.DeviceAt(2)->link.RefPos()[0], 200.0);
  EXPECT_EQ(unit.DeviceAt(2)->link.RefReal()[0], -200.0);  // the real frame of the moment, mirrored
  EXPECT_EQ(unit.DeviceAt(3)->link.RefPos()[0], 0.0);
  EXPECT_EQ(unit.DeviceAt(4)->link.RefReal()[0], 400.0);
  EXPECT_EQ(unit.DeviceAt(4)->link.RefReal()[1], 10.0);
}

}  // namespace
}  // namespace quaverton::testing
