// What a unit sees on its own reaches the host as notices, oldest first, each once: a reading
// outside a safe box (once for each stay outside), a controller identified again after a
// silence, a hand move passed on to the linked devices or held back. And the settings a host
// mirrors read back as they were set, beside whatever runs.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/coordination/coordination_rig.h"
#include "unit/notices.h"

namespace quaverton::testing {
namespace {

// Every device starts at (160000, 160000, 80000) microsteps: (10000, 10000, 5000) µm; 100 µm is
// 1600 microsteps.
constexpr std::int64_t k100 = 1600;
constexpr double kNone = std::nan("");
// Longer than one unanswered query (2 s): the poller sees the controller silent.
constexpr int kSilentMs = 2500;

// --- the queue -----------------------------------------------------------------------------

Notice Numbered(int n) {
  Notice notice;
  notice.kind = NoticeKind::kOutsideLimits;
  notice.device = n;
  return notice;
}

// Full, the oldest goes to make room; the count of those dropped comes with the next one taken,
// once, and the words say so.
TEST(NoticeQueue, WhenFullTheOldestGoesAndIsCounted) {
  NoticeQueue queue;
  const int posted = NoticeQueue::kCapacity + 8;
  for (int n = 1; n <= posted; ++n) queue.Post(Numbered(n));
  Notice notice;
  std::uint32_t dropped = 99;
  ASSERT_TRUE(queue.Take(&notice, &dropped));
  EXPECT_EQ(notice.device, 9);
  EXPECT_EQ(dropped, 8u);
  char id[64], message[1024];
  DescribeNotice(notice, dropped, id, sizeof id, message, sizeof message);
  EXPECT_NE(std::string(message).find("8 older notices were dropped"), std::string::npos)
      << message;
  for (int n = 10; n <= posted; ++n) {
    ASSERT_TRUE(queue.Take(&notice, &dropped));
    EXPECT_EQ(notice.device, n);
    EXPECT_EQ(dropped, 0u);
  }
  EXPECT_FALSE(queue.Take(&notice, &dropped));
}

// Two posting threads (a poller, a partner's poller) and a taking one (the host's): every
// notice is taken once or counted as dropped, and each poster's come out in the order posted.
TEST(NoticeQueue, PostersAndATakerLoseNothingUncounted) {
  NoticeQueue queue;
  constexpr int kEach = 20000;
  std::atomic<int> running{2};
  const auto post = [&](int poster) {
    for (int n = 1; n <= kEach; ++n) {
      Notice notice = Numbered(n);
      notice.handle = poster;
      queue.Post(notice);
    }
    --running;
  };
  std::thread a(post, 0), b(post, 1);
  int last[2] = {0, 0};
  std::uint64_t taken = 0, lost = 0;
  bool ordered = true;
  for (;;) {
    const bool done = running.load() == 0;
    Notice notice;
    std::uint32_t dropped = 0;
    while (queue.Take(&notice, &dropped)) {
      ++taken;
      lost += dropped;
      ordered = ordered && notice.device > last[notice.handle];
      last[notice.handle] = notice.device;
    }
    if (done) break;
  }
  a.join();
  b.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(taken + lost, 2u * kEach);
}

// --- what the units post -------------------------------------------------------------------

struct Expected {
  int unit;  // whose queue (the rig's controller k)
  NoticeKind kind;
  std::int32_t device;
  double x;               // the notice's X, µm
  const char* words;      // a part of its message
};

struct NoticeCase {
  const char* name;
  std::vector<sim::SimConfig> (*configs)();
  void (*act)(Rig& rig);  // sets up and does what the notices are to tell
  std::vector<Expected> expected;  // in the order taken, unit by unit
  void (*after)(Rig& rig) = nullptr;  // what the notices told stands (the devices moved or not)
};
void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

std::vector<sim::SimConfig> OneUnit() { return {Connected({1, 2})}; }
std::vector<sim::SimConfig> TwoUnits() { return {Connected({1, 2}), Connected({1, 2})}; }
std::vector<sim::SimConfig> FollowerNearTheEnd() {
  sim::SimConfig config = Connected({1, 2});
  config.position[1] = {399000, 160000, 80000};  // 1000 microsteps from the end of its travel
  return {config};
}

const double kXAtMost10200[6] = {kNone, 10200.0, kNone, kNone, kNone, kNone};

// A hand takes device 1 outside for many readings, back inside, and outside again.
void OutsideTwice(Rig& rig) {
  ASSERT_EQ(rig.unit(0)->SetTravelLimits(1, kXAtMost10200, 6), 0);
  rig.sim(0).TurnKnob(1, 5 * k100, 0, 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 6));
  rig.sim(0).TurnKnob(1, -5 * k100, 0, 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 4));
  rig.sim(0).TurnKnob(1, 5 * k100, 0, 0);
}

// The device stands where a box set now excludes it, and then where a new box excludes it too.
void OutsideANewBox(Rig& rig) {
  const double first[6] = {kNone, 9500.0, kNone, kNone, kNone, kNone};
  const double second[6] = {kNone, 9800.0, kNone, kNone, kNone, kNone};
  ASSERT_EQ(rig.unit(0)->SetTravelLimits(1, first, 6), 0);
  ASSERT_TRUE(rig.WaitForUpdates(0, 6));
  ASSERT_EQ(rig.unit(0)->SetTravelLimits(1, second, 6), 0);
}

void Restarted(Rig& rig) {
  ASSERT_EQ(rig.unit(0)->SetCurrentPosition(1, 10500.0, 10000.0, 5000.0), 0);
  rig.sim(0).Restart(kSilentMs);
  ASSERT_TRUE(WaitOnline(*rig.unit(0), 0, 5000)) << "the silence went unnoticed";
}

void PassedOnHere(Rig& rig) {
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  rig.sim(0).TurnKnob(1, k100, 0, 0);
}

// Turned on the second unit of a pair: its master passes it on, and the second unit tells.
void PassedOnFromTheSecond(Rig& rig) {
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  rig.sim(1).TurnKnob(1, k100, 0, 0);
}

void HeldByThePartnersBox(Rig& rig) {
  ASSERT_TRUE(LinkPair(rig, 1, 1));
  const double box[6] = {kNone, 10050.0, kNone, kNone, kNone, kNone};
  ASSERT_EQ(rig.unit(1)->SetTravelLimits(1, box, 6), 0);
  rig.sim(0).TurnKnob(1, k100, 0, 0);
}

void HeldByTheTravelLimit(Rig& rig) {
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);
  rig.sim(0).TurnKnob(1, k100, 0, 0);
}

// Where the simulator has a device now, X in microsteps.
std::uint32_t XOf(Rig& rig, int k, int device) { return rig.sim(k).Position(device).x; }

void FollowerHereMoved(Rig& rig) { EXPECT_EQ(XOf(rig, 0, 2), 160000u + k100); }
void FollowerThereMoved(Rig& rig) { EXPECT_EQ(XOf(rig, 0, 1), 160000u + k100); }
void FollowerThereStayed(Rig& rig) { EXPECT_EQ(XOf(rig, 1, 1), 160000u); }
void FollowerNearTheEndStayed(Rig& rig) { EXPECT_EQ(XOf(rig, 0, 2), 399000u); }

class Notices : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notices, EachIsToldOnceInItsOrder) {
  const NoticeCase& c = GetParam();
  Rig rig(c.configs());
  const int units = static_cast<int>(c.configs().size());
  for (int k = 0; k < units; ++k) ASSERT_NE(rig.unit(k), nullptr);
  const double start = platform::MonotonicSeconds();
  c.act(rig);
  if (::testing::Test::HasFatalFailure()) return;

  std::vector<std::vector<Notice>> got(units);
  const auto takeAll = [&] {
    for (int k = 0; k < units; ++k) {
      Notice notice;
      std::uint32_t dropped = 0;
      while (rig.unit(k)->TakeNotice(&notice, &dropped)) got[k].push_back(notice);
    }
  };
  const auto count = [&] {
    std::size_t n = 0;
    for (const auto& g : got) n += g.size();
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (count() < c.expected.size() && std::chrono::steady_clock::now() < deadline) {
    takeAll();
    SleepMs(20);
  }
  // Nothing more comes of it.
  for (int k = 0; k < units; ++k) ASSERT_TRUE(rig.WaitForUpdates(k, 4));
  takeAll();

  std::size_t next[2] = {0, 0};
  for (const Expected& e : c.expected) {
    SCOPED_TRACE(e.words);
    ASSERT_LT(next[e.unit], got[e.unit].size()) << "a notice did not come";
    const Notice& n = got[e.unit][next[e.unit]++];
    EXPECT_EQ(n.kind, e.kind);
    EXPECT_EQ(n.handle, rig.handle(e.unit));
    EXPECT_EQ(n.port, Rig::kFirstCom + e.unit);
    EXPECT_EQ(n.device, e.device);
    EXPECT_EQ(n.position.x, e.x);
    EXPECT_TRUE(n.time >= start && n.time <= platform::MonotonicSeconds());
    char id[64], message[1024];
    DescribeNotice(n, 0, id, sizeof id, message, sizeof message);
    EXPECT_NE(std::string(message).find(e.words), std::string::npos) << id << ": " << message;
  }
  for (int k = 0; k < units; ++k) EXPECT_EQ(next[k], got[k].size()) << "more notices on " << k;
  if (c.after != nullptr) c.after(rig);
}

INSTANTIATE_TEST_SUITE_P(
    Notices, Notices,
    ::testing::Values(
        // Once for each stay outside, however many readings it lasts; a reading inside arms it
        // again.
        NoticeCase{"OutsideOncePerStay", OneUnit, OutsideTwice,
                   {{0, NoticeKind::kOutsideLimits, 1, 10500.0,
                     "Device 1 on COM3 was read at X = 10500.00 um, above its travel limit "
                     "10200.00 um"},
                    {0, NoticeKind::kOutsideLimits, 1, 10500.0, "Nothing was stopped or sent"}}},
        // A new box arms it again, whether the device moved or not.
        NoticeCase{"OutsideANewBox", OneUnit, OutsideANewBox,
                   {{0, NoticeKind::kOutsideLimits, 1, 10000.0, "travel limit 9500.00 um"},
                    {0, NoticeKind::kOutsideLimits, 1, 10000.0, "travel limit 9800.00 um"}}},
        // The restarted controller counts afresh: device 1 is back at its start.
        NoticeCase{"RestartSeen", OneUnit, Restarted,
                   {{0, NoticeKind::kIdentifiedAgain, 1, 10000.0,
                     "The controller on COM3 answered again after a silence"}}},
        NoticeCase{"HandMovePassedOn", OneUnit, PassedOnHere,
                   {{0, NoticeKind::kHandMovePassedOn, 1, 10100.0,
                     "were sent after it: device 2 on COM3."}},
                   FollowerHereMoved},
        NoticeCase{"HandMovePassedOnFromTheSecondUnit", TwoUnits, PassedOnFromTheSecond,
                   {{1, NoticeKind::kHandMovePassedOn, 1, 10100.0,
                     "Device 1 on COM4 was moved by hand to X = 10100.00, Y = 10000.00, "
                     "Z = 5000.00 um, and its linked devices were sent after it: device 1 on "
                     "COM3."}},
                   FollowerThereMoved},
        NoticeCase{"HandMoveHeldByABox", TwoUnits, HeldByThePartnersBox,
                   {{0, NoticeKind::kHandMoveHeld, 1, 10100.0,
                     "linked device 1 on COM4 would have gone to X = 10100.00 um, above its "
                     "travel limit 10050.00 um"}},
                   FollowerThereStayed},
        NoticeCase{"HandMoveHeldByTheTravelLimit", FollowerNearTheEnd, HeldByTheTravelLimit,
                   {{0, NoticeKind::kHandMoveHeld, 1, 10100.0,
                     "linked device 2 on COM3 could not be sent its move (its target lies "
                     "beyond the travel limit)"}},
                   FollowerNearTheEndStayed}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return info.param.name; });

// --- the settings a host mirrors -----------------------------------------------------------

using LinkRow = std::array<double, 5>;
using SettingsRow = std::array<double, 7>;

LinkRow LinkOf(const ControllerUnit& unit) {
  LinkRow row{};
  EXPECT_EQ(unit.GetLinkState(row.data()), 0);
  return row;
}

SettingsRow SettingsOf(const ControllerUnit& unit, std::int32_t device) {
  SettingsRow row{};
  EXPECT_EQ(unit.GetDeviceSettings(device, row.data()), 0);
  return row;
}

// Each setting as its command left it, on both units of a pair (handles 1 and 2), read while
// another thread keeps reading them (they are read beside any command).
TEST(MirroredSettings, ReadBackAsSet) {
  Rig rig(TwoUnits());
  ControllerUnit* a = rig.unit(0);
  ControllerUnit* b = rig.unit(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(rig.handle(0), 1);
  ASSERT_EQ(rig.handle(1), 2);
  std::atomic<bool> reading{true};
  std::thread beside([&] {
    double row[7];
    while (reading.load()) {
      a->GetLinkState(row);
      b->GetLinkState(row);
      for (std::int32_t d = 1; d <= 4; ++d) a->GetDeviceSettings(d, row);
    }
  });

  struct Step {
    const char* what;
    std::function<std::int32_t()> set;
    LinkRow linkA, linkB;
    SettingsRow device1, device2;
  };
  const SettingsRow plain = {0.0625, 0.0625, 1, 0, 0, 45, 0};
  const Step steps[] = {
      {"as opened", [] { return 0; }, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}, plain, plain},
      {"SetLinkXY(a, 2)", [&] { return a->SetLinkXY(2); }, {1, 0, 2, 0, 1}, {0, 0, 0, 0, 1},
       plain, plain},
      {"SetLinkZ(a, 1)", [&] { return a->SetLinkZ(1); }, {1, 1, 2, 0, 1}, {0, 0, 0, 0, 1}, plain,
       plain},
      {"SetDualUnits(a, b)", [&] { return rig.registry().SetDualUnits(1, 2); }, {1, 1, 2, 2, 1},
       {0, 0, 0, 1, 0}, plain, plain},
      {"SetLinkXY(a, 16): every connected device", [&] { return a->SetLinkXY(16); },
       {1, 1, 3, 2, 1}, {0, 0, 0, 1, 0}, plain, plain},
      {"SetLinkXY(a, 0)", [&] { return a->SetLinkXY(0); }, {0, 1, 0, 2, 1}, {0, 0, 0, 1, 0},
       plain, plain},
      {"SetDualUnits(a, 0): b keeps its side", [&] { return rig.registry().SetDualUnits(1, 0); },
       {0, 1, 0, 0, 1}, {0, 0, 0, 1, 0}, plain, plain},
      {"SetDeviceType(1, left, type 0, 2, 1)", [&] { return a->SetDeviceType(1, -1, 0, 2.0, 1.0); },
       {0, 1, 0, 0, 1}, {0, 0, 0, 1, 0}, {0.125, 0.0625, -1, 0, 0, 45, 0}, plain},
      {"SetDeviceType(2, left, type 1): no handedness",
       [&] { return a->SetDeviceType(2, -1, 1, 1.0, 3.0); }, {0, 1, 0, 0, 1}, {0, 0, 0, 1, 0},
       {0.125, 0.0625, -1, 0, 0, 45, 0}, {0.078125, 0.1875, 1, 0, 0, 45, 1}},
      {"SetDeviceAngle(1, 30)", [&] { return a->SetDeviceAngle(1, 30.0); }, {0, 1, 0, 0, 1},
       {0, 0, 0, 1, 0}, {0.125, 0.0625, -1, 30, 0, 45, 0}, {0.078125, 0.1875, 1, 0, 0, 45, 1}},
      {"SetDiagonalMode(Y-Z, 60): the active device",
       [&] { return a->SetDiagonalMode("Y-Z", 60.0); }, {0, 1, 0, 0, 1}, {0, 0, 0, 1, 0},
       {0.125, 0.0625, -1, 30, 2, 60, 0}, {0.078125, 0.1875, 1, 0, 0, 45, 1}},
      {"SetDiagonalMode(Off, 45)", [&] { return a->SetDiagonalMode("Off", 45.0); },
       {0, 1, 0, 0, 1}, {0, 0, 0, 1, 0}, {0.125, 0.0625, -1, 30, 0, 45, 0},
       {0.078125, 0.1875, 1, 0, 0, 45, 1}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_EQ(step.set(), 0);
    EXPECT_EQ(LinkOf(*a), step.linkA);
    EXPECT_EQ(LinkOf(*b), step.linkB);
    EXPECT_EQ(SettingsOf(*a, 1), step.device1);
    EXPECT_EQ(SettingsOf(*a, 2), step.device2);
  }
  reading.store(false);
  beside.join();
  double row[7];
  EXPECT_EQ(a->GetDeviceSettings(5, row), -1);
  // b's partner closes: b is a unit of its own again.
  ASSERT_EQ(rig.registry().CloseUnit(1), 0);
  EXPECT_EQ(LinkOf(*b), (LinkRow{0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace quaverton::testing
