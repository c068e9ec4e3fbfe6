// The safe box of each device: no move the module sends leaves it, whoever sends it (a command,
// a linked follower on either unit, a diagonal correction, a calibration goto, an action), and a
// hand on the knob stays free.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "support/serial_log_file.h"
#include "tests/coordination/coordination_rig.h"
#include "unit/call_status.h"

namespace quaverton::testing {
namespace {

constexpr std::uint32_t kAt = 160000, kAtZ = 80000, k100 = 1600;
constexpr double kNone = std::nan("");

// 1 mm around the start position (10000, 10000, 5000) µm on every axis.
const double kBox[6] = {9000.0, 11000.0, 9000.0, 11000.0, 4000.0, 6000.0};

// Each axis and side refused, with the axis, the side and the limit in the status, nothing sent
// and the cache kept; a target on the boundary is inside and goes.
TEST(TravelLimits, EveryTargetOutsideIsRefusedAndTheBoundaryIsInside) {
  Rig rig({Slow({1}, 2000.0)});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetTravelLimits(1, kBox, 6), 0);
  struct Case {
    double x, y, z;
    int value;  // axis + 3 below
    double limit;
  };
  const Case cases[] = {
      {8999.0, 10000.0, 5000.0, 3, 9000.0},  {11000.0625, 10000.0, 5000.0, 0, 11000.0},
      {10000.0, 8000.0, 5000.0, 4, 9000.0},  {10000.0, 12000.0, 5000.0, 1, 11000.0},
      {10000.0, 10000.0, 3999.0, 5, 4000.0}, {10000.0, 10000.0, 6500.0, 2, 6000.0},
  };
  rig.sim(0).ClearRecords();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ResetCallStatus();
    EXPECT_EQ(unit->SetCurrentPosition(1, c.x, c.y, c.z), -1);
    const CallStatus status = CurrentCallStatus();
    EXPECT_EQ(status.code, StatusCode::kOutsideLimits);
    EXPECT_EQ(status.value, c.value);
    EXPECT_EQ(status.limit, c.limit);
    double cached[3];
    unit->GetCurrentPosition(1, cached);
    EXPECT_EQ(std::vector<double>(cached, cached + 3),
              (std::vector<double>{10000.0, 10000.0, 5000.0}));
  }
  EXPECT_TRUE(rig.Commands(0).empty());
  EXPECT_EQ(unit->SetCurrentPosition(1, 11000.0, 9000.0, 6000.0), 0);
  EXPECT_EQ(MovesOf(rig.Commands(0)),
            (std::vector<std::string>{Rig::Move(kAt + 10 * k100, kAt - 10 * k100, kAtZ + 10 * k100)}));
}

// A linked move whose follower on the partner would leave its box: nothing goes to either unit,
// in both directions (leader first and leader last).
TEST(TravelLimits, ALinkedMoveIsAllOrNothingAcrossAPair) {
  Rig rig({Connected({1}), Connected({1})});
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  const double followerBox[6] = {9500.0, 10500.0, kNone, kNone, kNone, kNone};
  ASSERT_EQ(b->SetTravelLimits(1, followerBox, 6), 0);
  rig.sim(0).ClearRecords();
  rig.sim(1).ClearRecords();
  for (const double x : {10600.0, 9400.0}) {
    SCOPED_TRACE(x);
    ResetCallStatus();
    EXPECT_EQ(a->SetCurrentPosition(1, x, 10000.0, 5000.0), -1);
    EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOutsideLimits);
    EXPECT_EQ(CurrentCallStatus().port, Rig::kFirstCom + 1);
  }
  EXPECT_TRUE(rig.Commands(0).empty());
  EXPECT_TRUE(rig.Commands(1).empty());
  EXPECT_EQ(a->SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);  // the follower's boundary
  ASSERT_TRUE(WaitAtRest(rig, 1, 5000));
  EXPECT_EQ(rig.sim(1).Position(1).x, kAt + 5 * k100);
}

// A diagonal correction that would leave the box is refused as the move it belongs to.
TEST(TravelLimits, ADiagonalCorrectionStaysInside) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetDiagonalMode("X-Z", 45.0), 0);
  const double box[6] = {kNone, kNone, kNone, kNone, kNone, 5500.0};
  ASSERT_EQ(unit->SetTravelLimits(1, box, 6), 0);
  rig.sim(0).ClearRecords();
  ResetCallStatus();
  EXPECT_EQ(unit->SetCurrentPosition(1, 10600.0, 10000.0, 5000.0), -1);  // Z would be 5600
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOutsideLimits);
  EXPECT_EQ(CurrentCallStatus().value, 2);
  EXPECT_TRUE(rig.Commands(0).empty());
}

// A hand move of the leader that would take a follower outside is not passed on; the log says
// why, and so do the unit's notices. The hand-moved device itself may stand outside its own box:
// a hand is free, and its first reading outside is told once.
TEST(TravelLimits, AHandMoveIsNotPassedOnOutsideAndAHandStaysFree) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->SetLinkXY(3), 0);
  const double followerBox[6] = {kNone, 10200.0, kNone, kNone, kNone, kNone};
  ASSERT_EQ(unit->SetTravelLimits(2, followerBox, 6), 0);
  ASSERT_EQ(unit->SetTravelLimits(1, followerBox, 6), 0);
  rig.sim(0).ClearRecords();
  rig.sim(0).TurnKnob(1, 5 * k100, 0, 0);  // the leader to 10500: outside its own box too
  ASSERT_TRUE(rig.WaitForUpdates(0, 6));
  EXPECT_TRUE(MovesOf(rig.Commands(0)).empty());
  EXPECT_EQ(rig.sim(0).Position(1).x, kAt + 5 * k100);  // nothing moved it back
  EXPECT_EQ(rig.sim(0).Position(2).x, kAt);
  Notice notice;
  std::uint32_t dropped = 0;
  ASSERT_TRUE(unit->TakeNotice(&notice, &dropped));
  EXPECT_EQ(notice.kind, NoticeKind::kOutsideLimits);
  EXPECT_EQ(notice.device, 1);
  ASSERT_TRUE(unit->TakeNotice(&notice, &dropped));
  EXPECT_EQ(notice.kind, NoticeKind::kHandMoveHeld);
  EXPECT_EQ(notice.otherDevice, 2);
  EXPECT_FALSE(unit->TakeNotice(&notice, &dropped));  // each once
  const std::string log = SerialLogText(rig.Folder());
  EXPECT_NE(log.find("$ Outside limits on COM3: device 1 X 10500.00 above 10200.00 (a reading"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("device 2 X 10500.00 above 10200.00; the hand move was not passed on"),
            std::string::npos)
      << log;
}

// Home goes to the controller's origin: refused for a box without it, made for one with it.
// Centre and the work position go where the controller chooses: refused for any box.
TEST(TravelLimits, ActionsGoOnlyWhereTheBoxHolds) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  const double dishBottom[6] = {kNone, kNone, kNone, kNone, 1800.0, kNone};
  ASSERT_EQ(unit->SetTravelLimits(1, dishBottom, 6), 0);
  rig.sim(0).ClearRecords();
  for (const std::uint8_t letter : {std::uint8_t{'H'}, std::uint8_t{'N'}, std::uint8_t{'Y'}}) {
    SCOPED_TRACE(letter);
    ResetCallStatus();
    EXPECT_EQ(unit->CommandLetter(letter), -1);
    EXPECT_EQ(CurrentCallStatus().code,
              letter == 'H' ? StatusCode::kOutsideLimits : StatusCode::kBoxedAction);
  }
  EXPECT_TRUE(rig.Commands(0).empty());
  const double aroundOrigin[6] = {0.0, 12000.0, kNone, kNone, kNone, kNone};
  ASSERT_EQ(unit->SetTravelLimits(1, aroundOrigin, 6), 0);
  EXPECT_EQ(unit->CommandLetter('H'), 1);
  EXPECT_EQ(rig.Commands(0), (std::vector<std::string>{"H"}));
}

// A box is read back as set (NaN where no limit), cleared by an empty row, refused when a minimum
// exceeds its maximum (the status names the axis and both sides) or the row has another length,
// and gone after a reopen.
TEST(TravelLimits, SetReadClearAndReopen) {
  Rig rig({Connected({1})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  const double box[6] = {1.0, 2.0, -INFINITY, INFINITY, kNone, 6.0};
  ASSERT_EQ(unit->SetTravelLimits(1, box, 6), 0);
  double got[6];
  ASSERT_EQ(unit->GetTravelLimits(1, got), 0);
  EXPECT_EQ(got[0], 1.0);
  EXPECT_EQ(got[1], 2.0);
  EXPECT_TRUE(std::isnan(got[2]) && std::isnan(got[3]) && std::isnan(got[4]));
  EXPECT_EQ(got[5], 6.0);
  struct Crossed {
    double box[6];
    const char* says;
  };
  const Crossed crossed[] = {
      {{100.0, 0.0, kNone, kNone, kNone, kNone},
       "no room on X: its X minimum (100.00 um) lies above its X maximum (0.00 um)"},
      {{kNone, kNone, 5.5, -5.25, kNone, kNone},
       "no room on Y: its Y minimum (5.50 um) lies above its Y maximum (-5.25 um)"},
      {{kNone, kNone, kNone, kNone, INFINITY, kNone},
       "no room on Z: its Z minimum (Inf) lies above every position"},
      {{kNone, -INFINITY, kNone, kNone, kNone, kNone},
       "no room on X: its X maximum (-Inf) lies below every position"},
  };
  for (const Crossed& c : crossed) {
    SCOPED_TRACE(c.says);
    ResetCallStatus();
    EXPECT_EQ(unit->SetTravelLimits(1, c.box, 6), -1);
    char id[64], message[512];
    DescribeCallStatus(CurrentCallStatus(), "SetTravelLimits", id, sizeof id, message,
                       sizeof message);
    EXPECT_STREQ(id, "QuavertonMex:badArgument");
    const std::string text(message);
    EXPECT_EQ(text.rfind("SetTravelLimits: the box of device 1 on COM3 leaves ", 0), 0u) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
  EXPECT_EQ(unit->SetTravelLimits(1, box, 5), -1);
  EXPECT_EQ(unit->SetTravelLimits(5, box, 6), -1);
  ASSERT_EQ(unit->GetTravelLimits(1, got), 0);
  EXPECT_EQ(got[1], 2.0);  // a refused box changes nothing
  ASSERT_EQ(unit->SetTravelLimits(1, nullptr, 0), 0);
  ASSERT_EQ(unit->GetTravelLimits(1, got), 0);
  for (const double side : got) EXPECT_TRUE(std::isnan(side));

  ASSERT_EQ(unit->SetTravelLimits(1, box, 6), 0);
  ASSERT_EQ(rig.registry().CloseUnit(rig.handle(0)), 0);
  ASSERT_GT(rig.Open(0), 0);
  ASSERT_EQ(rig.unit(0)->GetTravelLimits(1, got), 0);
  for (const double side : got) EXPECT_TRUE(std::isnan(side));
}

// A calibration goto whose point lies outside a device's box sends nothing at all.
TEST(TravelLimits, ACalibrationGotoOutsideSendsNothing) {
  Rig rig({Connected({1, 2})});
  ControllerUnit* unit = rig.unit(0);
  ASSERT_NE(unit, nullptr);
  ASSERT_EQ(unit->CalibrateSet(1), 0);  // both at X = 10000
  const double box[6] = {10500.0, kNone, kNone, kNone, kNone, kNone};
  ASSERT_EQ(unit->SetCurrentDevice(2), 0);
  ASSERT_EQ(unit->SetCurrentPosition(2, 10600.0, 10000.0, 5000.0), 0);
  ASSERT_EQ(unit->SetTravelLimits(2, box, 6), 0);
  ASSERT_EQ(unit->SetCurrentDevice(1), 0);
  rig.sim(0).ClearRecords();
  ResetCallStatus();
  EXPECT_EQ(unit->CalibrateGoto(1), -1);
  EXPECT_EQ(CurrentCallStatus().code, StatusCode::kOutsideLimits);
  EXPECT_EQ(CurrentCallStatus().device, 2);
  EXPECT_TRUE(rig.Commands(0).empty());
}

}  // namespace
}  // namespace quaverton::testing
