// What the unit knows of a device's travel stays true where it is least looked at: after an
// emergency stop, for a device placed by hand and read afresh, across a controller restarted
// while a command waits for its acknowledgement, and during that wait itself. Against devices
// that take time to travel, so that moves outlast the reads and waits around them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
constexpr double kStepUm = 0.0625;
// 100 µm takes 0.2 s, well inside a move's 2 s wait for its acknowledgement; 3000 µm takes 6 s,
// well past it; a home from the start takes 20 s, past its 10 s wait.
constexpr double kSpeedUmPerS = 500.0;
// A power cycle short enough to fall inside one acknowledgement wait: with the poller parked,
// no position query goes unanswered meanwhile.
constexpr int kPowerOffMs = 50;

using Clock = std::chrono::steady_clock;

// A command on a second thread, joined before the rig goes (also when an assertion returns).
class Background {
 public:
  template <typename Command>
  explicit Background(Command command) : thread_(std::move(command)) {}
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

 private:
  std::thread thread_;
};

std::string Listed(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += "[" + t + "] ";
  return out;
}

// One controller with devices 1 and 2, both travelling at kSpeedUmPerS.
class UnitTruthFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = std::make_unique<Rig>(std::vector<sim::SimConfig>{Slow({1, 2}, kSpeedUmPerS)});
    unit_ = rig_->unit(0);
    ASSERT_NE(unit_, nullptr);
  }

  Rig& rig() { return *rig_; }
  ControllerUnit& unit() { return *unit_; }
  sim::Simulator& controller() { return rig_->sim(0); }

  // Every device at rest, and a few polls after that.
  bool Settle() { return WaitAtRest(rig(), 0, 10000) && rig().WaitForUpdates(0, 3); }

  // Waits until the controller has received `count` frames of `letter` since its records were
  // last cleared.
  bool AwaitFrames(std::uint8_t letter, std::size_t count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FramesOf(controller(), letter).size() < count) {
      if (Clock::now() > deadline) return false;
      SleepMs(2);
    }
    return true;
  }

  // Where the unit has device d, and where the controller has it, in µm.
  std::vector<double> Cached(int d) const {
    double p[3] = {0.0, 0.0, 0.0};
    unit_->GetCurrentPosition(d, p);
    return {p[0], p[1], p[2]};
  }
  std::vector<double> Actual(int d) {
    const sim::Counts c = controller().Position(d);
    return {c.x * kStepUm, c.y * kStepUm, c.z * kStepUm};
  }

  // Each move frame with the device the controller had selected for it ("2 M x y z"); the
  // controller had `selected` before the first frame recorded.
  std::vector<std::string> MovesBySelection(int selected) const {
    std::vector<std::string> moves;
    for (const auto& c : rig_->Commands(0)) {
      if (c.rfind("I ", 0) == 0) selected = std::stoi(c.substr(2));
      if (c.rfind("M ", 0) == 0) moves.push_back(std::to_string(selected) + " " + c);
    }
    return moves;
  }

  // The frames other than position queries that began at or after `since` (the simulator's
  // clock).
  std::vector<std::string> CommandsSince(double since) const {
    std::vector<std::string> out;
    for (const auto& r : rig_->sim(0).Frames()) {
      if (r.bytes.empty() || r.bytes[0] == 'C' || r.firstByteTime < since) continue;
      out.push_back(Rig::Describe(r.bytes));
    }
    return out;
  }

  std::unique_ptr<Rig> rig_;
  ControllerUnit* unit_ = nullptr;
};

// Devices 1 and 2 linked, both on their way (the follower went first): the emergency stop leaves
// each where it stopped, and device 2, never the active one, is not read after its move. The next
// linked move carries the follower along from where it stopped, as it carries the leader.
TEST_F(UnitTruthFaults, AFollowerStoppedByAnInterruptFollowsTheNextLinkedMoveFromWhereItStopped) {
  ASSERT_EQ(unit().SetLinkXY(3), 0);
  // 3000 µm: 6 s of travel each, the follower first, then the leader, each after its 2 s wait.
  ASSERT_EQ(unit().SetCurrentPosition(1, 13000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(controller().Moving(1));
  ASSERT_TRUE(controller().Moving(2));
  EXPECT_EQ(unit().CommandInterrupt(), 1);
  ASSERT_TRUE(Settle());
  const sim::Counts stopped1 = controller().Position(1);
  const sim::Counts stopped2 = controller().Position(2);
  ASSERT_LT(stopped2.x, kAt + 30 * k100) << "the follower arrived before the stop";
  ASSERT_EQ(Cached(1), Actual(1));

  controller().ClearRecords();
  ResetCallStatus();
  EXPECT_EQ(unit().SetCurrentPosition(1, stopped1.x * kStepUm + 100.0, stopped1.y * kStepUm,
                                      stopped1.z * kStepUm),
            0);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOk);
  EXPECT_EQ(MovesBySelection(1),
            (std::vector<std::string>{"2 " + Rig::Move(stopped2.x + k100, stopped2.y, stopped2.z),
                                      "1 " + Rig::Move(stopped1.x + k100, stopped1.y, stopped1.z)}))
      << Listed(rig().Commands(0));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Actual(2), (std::vector<double>{stopped2.x * kStepUm + 100.0, stopped2.y * kStepUm,
                                            stopped2.z * kStepUm}));
}

// A linked move takes device 2 to its target (it arrives; with device 1 active it is not read
// again). Then a hand places it elsewhere, a fresh reading finds it there and linking is set
// again: the next linked move carries it from the place the reading found, not from its old
// target.
TEST_F(UnitTruthFaults, AFollowerPlacedByHandAndReadAfreshIsCarriedFromThatPlace) {
  ASSERT_EQ(unit().SetLinkXY(3), 0);
  // 500 µm: 1 s of travel each, acknowledged on arrival.
  ASSERT_EQ(unit().SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Actual(2), (std::vector<double>{10500.0, 10000.0, 5000.0}));
  controller().TurnKnob(2, 3 * k100, k100, 0);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(unit().ReadDevice(2), 0);
  ASSERT_EQ(Cached(2), (std::vector<double>{10800.0, 10100.0, 5000.0}));
  ASSERT_EQ(unit().SetLinkXY(3), 0);

  controller().ClearRecords();
  ASSERT_EQ(unit().SetCurrentPosition(1, 10600.0, 10000.0, 5000.0), 0);
  EXPECT_EQ(MovesBySelection(1),
            (std::vector<std::string>{"2 " + Rig::Move(kAt + 9 * k100, kAt + k100, kAtZ),
                                      "1 " + Rig::Move(kAt + 6 * k100, kAt, kAtZ)}));
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Actual(2), (std::vector<double>{10900.0, 10100.0, 5000.0}));
}

// A command of device 1 whose acknowledgement the unit waits for: a move (up to 2 s) or a home
// (up to 10 s). Either outlasts its wait at kSpeedUmPerS.
struct Awaited {
  const char* name;
  std::uint8_t letter;  // 'M' or 'H'
  double phase;         // what GetTravelState shows for device 1 while the wait lasts
};

void PrintTo(const Awaited& c, std::ostream* out) { *out << c.name; }

class AwaitedReply : public UnitTruthFaults, public ::testing::WithParamInterface<Awaited> {
 protected:
  // The case's command: a move of device 1 to X = x µm, or a home of device 1 (the active one).
  void Send(double x) {
    if (GetParam().letter == 'H') {
      unit().CommandHome();
    } else {
      unit().SetCurrentPosition(1, x, 10000.0, 5000.0);
    }
  }
};

// Devices 1 and 2 linked, device 2 unread since a first linked move. The controller restarts
// while the unit waits for the acknowledgement of device 1's command, and is on again within the
// wait: every device is back at its start, in counts. That is no hand move: nothing is moved
// after the restart. And a restarted controller is known afresh: the unit has every device where
// the controller has it now, the unread one too.
TEST_P(AwaitedReply, ARestartDuringTheWaitMovesNobodyAndLeavesEveryDeviceKnown) {
  const Awaited& c = GetParam();
  ASSERT_EQ(unit().SetLinkXY(3), 0);
  // 100 µm: each move acknowledged on arrival, so both stand there when the command returns.
  ASSERT_EQ(unit().SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  ASSERT_EQ(Actual(2), (std::vector<double>{10100.0, 10000.0, 5000.0}));

  controller().ClearRecords();
  double restartAt = 0.0;
  {
    Background command([this] { Send(13100.0); });
    // A linked move sends the follower's move first: the restart comes within the leader's wait.
    ASSERT_TRUE(AwaitFrames(c.letter, c.letter == 'M' ? 2 : 1, 8000));
    SleepMs(500);
    restartAt = sim::Simulator::Now();
    controller().Restart(kPowerOffMs);
  }  // the wait ends: 2 s after a move's frame, 10 s after a home's
  // A jump taken for a hand move is passed on within a second or two of polls; the controller is
  // identified again once the device has stood still for the travel judge's window.
  const auto known = [this] { return Cached(1) == Actual(1) && Cached(2) == Actual(2); };
  for (int k = 0; k < 60 && !known(); ++k) SleepMs(100);
  SleepMs(1000);
  ASSERT_TRUE(WaitAtRest(rig(), 0, 5000));
  EXPECT_TRUE(MovesOf(CommandsSince(restartAt)).empty()) << Listed(CommandsSince(restartAt));
  EXPECT_EQ(Cached(1), Actual(1));
  EXPECT_EQ(Cached(2), Actual(2));
}

// A move back to where device 1 stands at power-on (1100 µm: 2.2 s, past its wait), and the
// controller restarts within the wait: its counts start afresh exactly at the move's target. The
// reading there looks like the arrival, but the acknowledgement never comes: the controller is
// identified again all the same, and the travel is no longer known.
TEST_F(UnitTruthFaults, ARestartThatComesBackAtTheTargetIsIdentifiedAgain) {
  ASSERT_EQ(unit().SetCurrentPosition(1, 11100.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(Settle());

  controller().ClearRecords();
  double restartAt = 0.0;
  {
    Background command([this] { unit().SetCurrentPosition(1, 10000.0, 10000.0, 5000.0); });
    ASSERT_TRUE(AwaitFrames('M', 1, 3000));
    SleepMs(500);
    restartAt = sim::Simulator::Now();
    controller().Restart(kPowerOffMs);
  }
  ASSERT_EQ(Actual(1), (std::vector<double>{10000.0, 10000.0, 5000.0}));
  EXPECT_TRUE(AwaitFrames('U', 1, 6000)) << Listed(CommandsSince(restartAt));
  ASSERT_TRUE(Settle());
  double state[5];
  ASSERT_EQ(unit().GetTravelState(1, state), 0);
  EXPECT_EQ(state[0], 0.0);
  EXPECT_TRUE(MovesOf(CommandsSince(restartAt)).empty()) << Listed(CommandsSince(restartAt));
  EXPECT_EQ(Cached(1), Actual(1));
}

// Device 1 read at the target of a first move; then a long move or a home goes out and its
// command waits for the acknowledgement. A second thread that asks meanwhile finds the new
// travel under way (its target, for a move), not the one that ended.
TEST_P(AwaitedReply, TheTravelStateShowsTheNewTravelWhileTheReplyIsAwaited) {
  const Awaited& c = GetParam();
  ASSERT_EQ(unit().SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(Settle());
  double state[5];
  ASSERT_EQ(unit().GetTravelState(1, state), 0);
  ASSERT_EQ(state[0], 2.0);

  controller().ClearRecords();
  Background command([this] { Send(13100.0); });
  ASSERT_TRUE(AwaitFrames(c.letter, 1, 3000));
  SleepMs(300);
  ASSERT_EQ(unit().GetTravelState(1, state), 0);
  const bool travelling = controller().Moving(1);
  EXPECT_TRUE(travelling);
  EXPECT_EQ(state[0], c.phase);
  if (c.letter == 'M') {
    EXPECT_EQ(std::vector<double>(state + 1, state + 4),
              (std::vector<double>{13100.0, 10000.0, 5000.0}));
  }
}

INSTANTIATE_TEST_SUITE_P(MoveAndHome, AwaitedReply,
                         ::testing::Values(Awaited{"Move", 'M', 1.0}, Awaited{"Home", 'H', 4.0}),
                         [](const ::testing::TestParamInfo<Awaited>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quaverton::testing
