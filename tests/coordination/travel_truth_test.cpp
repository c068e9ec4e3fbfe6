// Every travel is commanded travel: home, centre, the work position and an emergency stop move
// no follower and leave nothing to pass on; a linked move that cannot be made moves nobody; a
// pair's references are taken together; a partner's knob is passed on once, at rest. Against
// devices that take time to travel, so that the poller reads them on their way.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/mutex_holder.h"
#include "tests/coordination/coordination_rig.h"
#include "unit/measured_position.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Home, centre and the work position of a linked leader: the follower stays where it is, and the
// next linked move keeps the spacing from the leader's new place.
TEST(Actions, OfALinkedLeaderLeaveTheFollowerWhereItIs) {
  struct Case {
    std::uint8_t letter;
    const char* name;
  };
  for (const Case c : {Case{'H', "home"}, Case{'N', "centre"}, Case{'Y', "work position"}}) {
    SCOPED_TRACE(c.name);
    Rig rig({Slow({1, 2}, 2000.0)});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->SetLinkXY(3), 0);
    rig.sim(0).ClearRecords();
    EXPECT_EQ(unit->CommandLetter(c.letter), 1);
    ASSERT_TRUE(WaitAtRest(rig, 0, 15000));
    ASSERT_TRUE(rig.WaitForUpdates(0, 6));
    EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{std::string(1, c.letter)}));
    EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt, kAt, kAtZ}));

    const sim::Counts there = rig.sim(0).Position(1);
    ASSERT_EQ(unit->SetCurrentPosition(1, there.x * 0.0625 + 100.0, there.y * 0.0625,
                                       there.z * 0.0625),
              0);
    ASSERT_TRUE(WaitAtRest(rig, 0, 15000));
    EXPECT_EQ(rig.sim(0).Position(2), (sim::Counts{kAt + k100, kAt, kAtZ}));
  }
}

// A hand move on the master passed on while the partner's member homes: the homing device is no
// follower, so its home is not cut off.
TEST(Actions, AHomeIsNotCutOffByAPassedOnHandMove) {
  Rig rig({Connected({1}), Slow({1}, 2000.0)});
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  ControllerUnit* b = rig.unit(1);
  rig.sim(1).ClearRecords();
  std::thread home([b] { b->CommandLetter('H'); });  // about 5 s of travel
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).TurnKnob(1, 5 * k100, 0, 0);
  home.join();
  ASSERT_TRUE(WaitAtRest(rig, 1, 10000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 4));
  EXPECT_TRUE(MovesOf(rig.Commands(1)).empty());
  EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{0, 0, 0}));
}

// An emergency stop of a linked move, and of a move in diagonal mode: where the devices stop is
// where they are; nothing is sent after the stop.
TEST(Interrupt, EndsTravelAndNothingMovesAfterIt) {
  struct Case {
    const char* name;
    bool diagonal;
  };
  for (const Case c : {Case{"linked devices 1 and 2", false}, Case{"X-Z at 30 degrees", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig({Slow({1, 2}, 500.0)});
    ControllerUnit* unit = rig.unit(0);
    ASSERT_NE(unit, nullptr);
    if (c.diagonal) {
      ASSERT_EQ(unit->SetDiagonalMode("X-Z", 30.0), 0);
    } else {
      ASSERT_EQ(unit->SetLinkXY(3), 0);
    }
    ASSERT_EQ(unit->SetCurrentPosition(1, 13000.0, 10000.0, 5000.0), 0);
    ASSERT_TRUE(rig.sim(0).Moving(1));
    rig.sim(0).ClearRecords();
    EXPECT_EQ(unit->CommandInterrupt(), 1);
    ASSERT_TRUE(WaitAtRest(rig, 0, 1000));
    const sim::Counts stopped1 = rig.sim(0).Position(1);
    const sim::Counts stopped2 = rig.sim(0).Position(2);
    ASSERT_TRUE(rig.WaitForUpdates(0, 8));
    EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{"3"}));
    EXPECT_EQ(rig.sim(0).Position(1), stopped1);
    EXPECT_EQ(rig.sim(0).Position(2), stopped2);
  }
}

// The stop goes out within about one transaction while the poller passes a hand move on to a
// partner that does not answer its selects.
TEST(Interrupt, DoesNotWaitBehindAPropagationToASilentPartner) {
  Rig rig({Slow({1, 2}, 3000.0), Connected({1, 2})});
  ASSERT_TRUE(LinkPair(rig, 3, 3));
  ControllerUnit* a = rig.unit(0);
  ASSERT_TRUE(rig.WaitForUpdates(1, 1));
  sim::Faults silent;
  silent.silentLetter = 'I';
  rig.sim(1).SetFaults(silent);
  rig.sim(0).TurnKnob(1, 3200, 0, 0);
  // The pass-on begins once the knob is at rest: device 2 of A first, then B's members, whose
  // first select goes unanswered.
  rig.sim(1).ClearRecords();
  const auto began = std::chrono::steady_clock::now();
  while (FramesOf(rig.sim(1), 'I').empty() && SecondsSince(began) < 10.0) SleepMs(2);
  ASSERT_FALSE(FramesOf(rig.sim(1), 'I').empty());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(a->CommandInterrupt(), 1);
  EXPECT_LT(SecondsSince(start), 2.6);
}

// A pair A/B, device 1 of each linked, A's cable pulled: the linked move answers -1 and B's device
// stays where it was, for a move towards larger X (followers first) and smaller X (leader first).
TEST(LinkedMove, OnADeadLeaderLineMovesNobody) {
  Rig rig({Connected({1}), Connected({1})});
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  rig.sim(1).ClearRecords();
  rig.sim(0).DropLine();
  for (const double x : {10500.0, 9500.0}) {
    SCOPED_TRACE(x);
    ResetCallStatus();
    EXPECT_EQ(a->SetCurrentPosition(1, x, 10000.0, 5000.0), -1);
    EXPECT_NE(CurrentCallStatus().code, StatusCode::kOk);
    double cached[3];
    ASSERT_EQ(b->GetCurrentPosition(1, cached), 0);
    EXPECT_EQ(cached[0], 10000.0);
  }
  EXPECT_TRUE(MovesOf(rig.Commands(1)).empty());
  EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
}

// A linked move towards larger X sends its followers first, so it first makes sure that the
// leader's line carries: a line that has just answered is not asked again, one whose last answer
// is older than the poller's interval (here: the command waited 0.3 s for the partner's line) is
// tried with a position query. A cable pulled just after a poll's reply moves nobody either way.
// A pair A/B, device 1 of each linked; each command starts during A's poll, once its reply is in,
// and takes device 1 of A (and so of B) 100 µm further along X.
TEST(LinkedMove, TriesTheLeaderLineWhenItsLastAnswerIsOld) {
  Rig rig({Connected({1}), Connected({1})});
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  struct Case {
    const char* name;
    bool partnerBusy;     // B's line held for 0.3 s as the command starts
    bool pulled;          // A's cable pulled once the poll's reply is in
    std::size_t queries;  // position queries to A before its followers went
  };
  std::uint32_t x = kAt;
  // The pulled cable last: the line stays down.
  for (const Case c : {Case{"just after a poll", false, false, 0},
                       Case{"after waiting for the partner's line", true, false, 1},
                       Case{"cable pulled just after a poll", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(rig.WaitForUpdates(0, 1));
    const std::size_t polls = FramesOf(rig.sim(0), 'C').size();
    const auto began = std::chrono::steady_clock::now();
    while (FramesOf(rig.sim(0), 'C').size() == polls && SecondsSince(began) < 2.0) SleepMs(1);
    SleepMs(20);  // the simulator answers at once: the poller is in its exchange's pause
    rig.sim(0).ClearRecords();
    rig.sim(1).ClearRecords();
    if (c.pulled) rig.sim(0).DropLine();
    std::unique_ptr<MutexHolder> busy;
    std::thread release;
    if (c.partnerBusy) {
      busy = std::make_unique<MutexHolder>(b->CommMutex());
      release = std::thread([&busy] {
        SleepMs(300);
        busy->Release();
      });
    }
    ResetCallStatus();
    const std::int32_t result = a->SetCurrentPosition(1, (x + k100) * 0.0625, 10000.0, 5000.0);
    if (release.joinable()) release.join();
    busy.reset();
    if (c.pulled) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(CurrentCallStatus().code, StatusCode::kLineDown);
      EXPECT_TRUE(rig.Commands(1).empty());
      EXPECT_EQ(rig.sim(1).Position(1), (sim::Counts{x, kAt, kAtZ}));
      continue;
    }
    EXPECT_EQ(result, 0);
    x += k100;
    // The command holds A's line from its start to its leader's move: the queries before A's
    // first other frame are its own.
    std::size_t queries = 0;
    for (const sim::Record& r : rig.sim(0).Frames()) {
      if (r.bytes.empty() || r.bytes[0] != 'C') break;
      ++queries;
    }
    EXPECT_EQ(queries, c.queries);
    const std::vector<std::string> moved{Rig::Move(x, kAt, kAtZ)};
    EXPECT_EQ(MovesOf(rig.Commands(1)), moved);
    EXPECT_EQ(MovesOf(rig.Commands(0)), moved);
  }
}

// A partner that stops answering: once one frame to it goes unanswered, nothing more is sent to
// it, no move follows the unanswered select, and the command answers within 5 s.
TEST(LinkedMove, BesideASilentPartnerSendsItNothingMoreAndAnswersSoon) {
  Rig rig({Connected({1}), Connected({1, 2})});
  ASSERT_TRUE(LinkPair(rig, 1, 3));
  ControllerUnit* a = rig.unit(0);
  ASSERT_TRUE(rig.WaitForUpdates(1, 1));
  sim::Faults silent;
  silent.silent = true;
  rig.sim(1).SetFaults(silent);
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  ResetCallStatus();
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t result = a->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0);
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_EQ(result, 0);  // the leader moved; its followers there did not
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kFollowerRefused);
  const std::vector<std::string> toB = rig.Commands(1);
  EXPECT_LE(toB.size(), 1u);  // at most the one select that went unanswered
  EXPECT_TRUE(MovesOf(toB).empty());
  EXPECT_EQ(MovesOf(rig.Commands(0)), (std::vector<std::string>{Rig::Move(kAt + k100, kAt, kAtZ)}));
}

// The followers moved, but the leader's controller left the select unanswered: no move follows it,
// the command answers -1, the status names who moved, and the leader's cache is as it was.
TEST(LinkedMove, WhoseLeaderMissesItsSelectSaysWhoMoved) {
  Rig rig({Connected({1}), Connected({1})});
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  ControllerUnit* a = rig.unit(0);
  sim::Faults faults;
  faults.silentLetter = 'I';
  rig.sim(0).SetFaults(faults);
  rig.sim(0).ClearRecords();
  ResetCallStatus();
  EXPECT_EQ(a->SetCurrentPosition(1, 10100.0, 10000.0, 5000.0), -1);
  const CallStatus status = CurrentCallStatus();
  EXPECT_EQ(status.code, StatusCode::kLeaderStayed);
  EXPECT_EQ(status.value & 0xFF, 1 << 4);  // device 1 of the paired unit
  char id[64], message[512];
  DescribeCallStatus(status, "SetCurrentPosition", id, sizeof id, message, sizeof message);
  EXPECT_NE(std::string(message).find("device 1 on the paired unit"), std::string::npos)
      << message;
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
  ASSERT_TRUE(WaitAtRest(rig, 1, 5000));
  EXPECT_EQ(rig.sim(1).Position(1).x, kAt + k100);
  double cached[3];
  ASSERT_EQ(a->GetCurrentPosition(1, cached), 0);
  EXPECT_EQ(cached[0], 10000.0);
}

// Diagonal mode set on the master of a pair after a linked move: the partner's references are
// taken with the master's, so the next move keeps the spacing.
TEST(PairReferences, DiagonalModeOnTheMasterTakesBothUnits) {
  Rig rig({Connected({1}), Connected({1})});
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  ControllerUnit* a = rig.unit(0);
  ASSERT_EQ(a->SetCurrentPosition(1, 11000.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 1, 5000));
  ASSERT_EQ(rig.sim(1).Position(1).x, kAt + 10 * k100);
  ASSERT_EQ(a->SetDiagonalMode("Off", 45.0), 0);
  ASSERT_EQ(a->SetCurrentPosition(1, 11100.0, 10000.0, 5000.0), 0);
  ASSERT_TRUE(WaitAtRest(rig, 1, 5000));
  EXPECT_EQ(rig.sim(1).Position(1).x, kAt + 11 * k100);
}

// The knob of the partner's device turned for seconds: the master's members get one move each,
// once the device is at rest, not one at every poll that sees it moving.
TEST(PairHandMoves, APartnersKnobIsPassedOnOnceAtRest) {
  sim::SimConfig slow = Slow({1}, 1000.0);
  Rig rig({Connected({1, 2}), slow});
  ASSERT_TRUE(LinkPair(rig, 3, 1));
  ASSERT_TRUE(rig.WaitForUpdates(0, 1));
  rig.sim(0).ClearRecords();
  rig.sim(1).TurnKnob(1, 50 * k100, 0, 0);  // 5000 µm at 1 mm/s: 5 s
  ASSERT_TRUE(WaitAtRest(rig, 1, 10000));
  ASSERT_TRUE(rig.WaitForUpdates(1, 3));
  ASSERT_TRUE(rig.WaitForUpdates(0, 3));
  const std::string along = Rig::Move(kAt + 50 * k100, kAt, kAtZ);
  EXPECT_EQ(MovesOf(rig.Commands(0)), (std::vector<std::string>{along, along}));
}

// A hand move on the partner just before a calibration goto of the master: the goto sends each
// device to its point and nothing else; the hand move waits for a poll after it.
TEST(CalibrationGoto, IsNotInterleavedWithAPartnersHandMove) {
  sim::SimConfig config = Connected({1, 2});
  config.position[1] = {120000, 120000, 80000};
  Rig rig({config, Connected({1})});
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(a->CalibrateSet(1), 0);  // where both stand
  ASSERT_EQ(a->SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);
  ASSERT_EQ(b->SetLinkXY(1), 0);
  ASSERT_EQ(a->SetLinkXY(3), 0);
  ASSERT_TRUE(WaitAtRest(rig, 0, 5000));
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  rig.sim(1).TurnKnob(1, 20 * k100, 0, 0);
  ASSERT_TRUE(rig.WaitForUpdates(1, 2));  // B has seen it, and seen it at rest
  ASSERT_EQ(a->CalibrateGoto(1), 0);
  const std::vector<std::string> during = MovesOf(rig.Commands(0));
  const std::string p1 = Rig::Move(kAt, kAt, kAtZ), p2 = Rig::Move(120000, 120000, 80000);
  ASSERT_FALSE(during.empty());
  for (const std::string& m : during) EXPECT_TRUE(m == p1 || m == p2) << m;
  EXPECT_TRUE(MovesOf(rig.Commands(1)).empty());
}

// A calibration point stays where the device stood when the step size changes: the goto to it
// moves nothing.
TEST(CalibrationPoints, FollowAChangeOfStepSize) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->CalibrateSet(1), 0);
  ASSERT_EQ(unit->SetDeviceType(1, 0, 0, 2.0, 1.0), 0);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->CalibrateGoto(1), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 2));
  EXPECT_EQ(rig.sim(0).Position(1), (sim::Counts{kAt, kAt, kAtZ}));
}

// X-Z at 45 degrees: a Z-only move given as soon as the reading equals an X move's target moves Z
// and, along the line, X.
TEST(DiagonalArrival, ASecondAxisMoveRightAfterArrivalIsMade) {
  Rig rig({Slow({1}, 1000.0)});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);
  // 6 s of travel: read on its way once the command's two 2 s acknowledgement waits (the
  // correction, then the move) are over.
  ASSERT_EQ(unit->SetCurrentPosition(1, 16000.0, 10000.0, 5000.0), 0);
  // The first reading at the target.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    MeasuredReading reading;
    if (unit->Measured().Latest(1, &reading) && reading.device[0] == 16000.0) break;
    ASSERT_LT(SecondsSince(start), 10.0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  double at[3];
  unit->GetCurrentPosition(1, at);
  rig.sim(0).ClearRecords();
  ASSERT_EQ(unit->SetCurrentPosition(1, at[0], at[1], at[2] + 300.0), 0);
  const std::vector<std::string> moves = MovesOf(rig.Commands(0));
  ASSERT_FALSE(moves.empty());
  const std::string expected = Rig::Move(static_cast<std::uint32_t>((at[0] + 300.0) / 0.0625),
                                         kAt, static_cast<std::uint32_t>((at[2] + 300.0) / 0.0625));
  EXPECT_EQ(moves.back(), expected);
}

}  // namespace
}  // namespace quaverton::testing
