// The travel judgement, reading by reading: when a device is on its way, when it arrived, when
// it stopped short or came to rest, and what an interrupt does to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/travel.h"

namespace quaverton {
namespace {

using R = Travel::Reading;
using P = Travel::Phase;

constexpr Vec3 kStart{100.0, 100.0, 50.0};
constexpr Vec3 kTarget{400.0, 100.0, 50.0};

// What starts the travel at time 0, with the device last read at kStart.
enum class Begin { kNothing, kMove, kAction, kMoveThenStop };

struct Step {
  double time;    // seconds after the frame
  Vec3 reading;
  R verdict;
};

struct JudgeCase {
  const char* name;
  Begin begin;
  std::vector<Step> steps;
  P phase;        // after the last step
  int readings;   // readings since the travel began, after the last step
};

void PrintTo(const JudgeCase& c, std::ostream* out) { *out << c.name; }

class TravelJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(TravelJudge, JudgesEveryReading) {
  const JudgeCase& c = GetParam();
  Travel travel;
  switch (c.begin) {
    case Begin::kNothing: break;
    case Begin::kMove: travel.Commanded(kTarget, kStart, 0.0); break;
    case Begin::kAction: travel.Action(kStart, 0.0); break;
    case Begin::kMoveThenStop:
      travel.Commanded(kTarget, kStart, 0.0);
      travel.Interrupted(0.0);
      break;
  }
  Vec3 last = kStart;
  for (std::size_t k = 0; k < c.steps.size(); ++k) {
    EXPECT_EQ(travel.Judge(last, c.steps[k].reading, c.steps[k].time), c.steps[k].verdict)
        << "reading " << k;
    last = c.steps[k].reading;
  }
  EXPECT_EQ(travel.Now(), c.phase);
  EXPECT_EQ(travel.Readings(), c.readings);
}

constexpr Vec3 kHalfway{250.0, 100.0, 50.0};
constexpr Vec3 kShort{300.0, 100.0, 50.0};
constexpr Vec3 kOrigin{0.0, 0.0, 0.0};
// One microstep every 0.42 s: 0.15 µm/s at 0.0625 µm per step.
constexpr Vec3 kCrawl1{100.0625, 100.0, 50.0};
constexpr Vec3 kCrawl2{100.125, 100.0, 50.0};

INSTANTIATE_TEST_SUITE_P(
    Readings, TravelJudge,
    ::testing::Values(
        JudgeCase{"NothingUnderWayIsStanding", Begin::kNothing,
                  {{0.2, kShort, R::kStanding}}, P::kNone, 0},
        JudgeCase{"AMoveArrivesAtItsTarget", Begin::kMove,
                  {{0.15, kHalfway, R::kOnTheWay}, {0.3, kTarget, R::kArrived},
                   {0.45, kTarget, R::kStanding}},
                  P::kArrived, 3},
        // The first reading after the frame may still be the one before it.
        JudgeCase{"TheFirstUnchangedReadingEndsNothing", Begin::kMove,
                  {{0.15, kStart, R::kOnTheWay}, {0.3, kStart, R::kOnTheWay}},
                  P::kToTarget, 2},
        JudgeCase{"AStallAwayFromTheTargetIsStoppedShortOnceAtRest", Begin::kMove,
                  {{0.15, kShort, R::kOnTheWay}, {0.3, kShort, R::kOnTheWay},
                   {0.9, kShort, R::kOnTheWay}, {1.2, kShort, R::kStoppedShort}},
                  P::kStoppedShort, 4},
        JudgeCase{"SlowTravelIsJudgedByProgressOverTime", Begin::kMove,
                  {{0.15, kStart, R::kOnTheWay}, {0.3, kStart, R::kOnTheWay},
                   {0.45, kCrawl1, R::kOnTheWay}, {0.6, kCrawl1, R::kOnTheWay},
                   {0.75, kCrawl1, R::kOnTheWay}, {0.9, kCrawl2, R::kOnTheWay},
                   {1.05, kCrawl2, R::kOnTheWay}, {1.2, kCrawl2, R::kOnTheWay}},
                  P::kToTarget, 8},
        // A controller that takes the home and starts half a second later.
        JudgeCase{"AnActionThatStartsLateIsNotOverAtItsStart", Begin::kAction,
                  {{0.15, kStart, R::kOnTheWay}, {0.3, kStart, R::kOnTheWay},
                   {0.45, kStart, R::kOnTheWay}, {0.6, kHalfway, R::kOnTheWay},
                   {0.75, kOrigin, R::kOnTheWay}, {0.9, kOrigin, R::kOnTheWay},
                   {1.8, kOrigin, R::kCameToRest}},
                  P::kCameToRest, 7},
        JudgeCase{"AnActionThatNeverLeavesItsStartEndsAfterTheStartWindow", Begin::kAction,
                  {{0.15, kStart, R::kOnTheWay}, {1.5, kStart, R::kOnTheWay},
                   {2.1, kStart, R::kCameToRest}},
                  P::kCameToRest, 3},
        JudgeCase{"TravelToItsOwnPlaceIsUnderWayAtTheTarget", Begin::kAction,
                  {{0.15, kTarget, R::kOnTheWay}}, P::kToItsOwnPlace, 1},
        JudgeCase{"AStoppedMoveComesToRestWhereItIsReadAfterTheStop", Begin::kMoveThenStop,
                  {{0.2, kShort, R::kOnTheWay}, {0.6, kShort, R::kCameToRest}},
                  P::kCameToRest, 2}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

TEST(TravelJudge, AnInterruptLeavesStandingDevicesStanding) {
  Travel standing;
  standing.Interrupted(1.0);
  EXPECT_EQ(standing.Now(), P::kNone);
  Travel arrived;
  arrived.Commanded(kTarget, kStart, 0.0);
  ASSERT_EQ(arrived.Judge(kStart, kTarget, 0.2), R::kArrived);
  arrived.Interrupted(1.0);
  EXPECT_EQ(arrived.Now(), P::kArrived);
  EXPECT_FALSE(arrived.Stopping());
}

// A stop turns travel to a target into travel to where the device stops, which is no action: a
// device stopping may follow a linked move, one on its way home may not.
TEST(TravelJudge, AStopIsNoActionAndANewTravelCountsItsOwnReadings) {
  Travel travel;
  travel.Commanded(kTarget, kStart, 0.0);
  ASSERT_EQ(travel.Judge(kStart, kHalfway, 0.15), R::kOnTheWay);
  travel.Interrupted(0.2);
  EXPECT_EQ(travel.Now(), P::kToItsOwnPlace);
  EXPECT_TRUE(travel.Stopping());
  EXPECT_FALSE(travel.ToActionPlace());
  EXPECT_EQ(travel.Readings(), 0);

  travel.Action(kHalfway, 1.0);
  EXPECT_TRUE(travel.ToActionPlace());
  EXPECT_FALSE(travel.Stopping());
  EXPECT_EQ(travel.Readings(), 0);
}

}  // namespace
}  // namespace quaverton
