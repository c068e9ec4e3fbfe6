// Position readout: the update from the controller, the cache it fills and the two frames.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <atomic>
#include <iomanip>
#include <thread>

#include "unit/movement.h"
#include "unit/call_status.h"
#include "protocol_fixture.h"

namespace quaverton::testing {
namespace {

struct Position {
  double x, y, z;
  bool operator==(const Position& o) const { return x == o.x && y == o.y && z == o.z; }
};

std::ostream& operator<<(std::ostream& out, const Position& p) {
  return out << std::setprecision(17) << "(" << p.x << ", " << p.y << ", " << p.z << ")";
}

Position Cached(const ControllerUnit& unit, int device) {
  double out[3] = {0, 0, 0};
  EXPECT_EQ(unit.GetCurrentPosition(device, out), 0);
  return {out[0], out[1], out[2]};
}

Position Real(const ControllerUnit& unit, int device) {
  double out[3] = {0, 0, 0};
  EXPECT_EQ(unit.GetRealPosition(device, out), 0);
  return {out[0], out[1], out[2]};
}

void Store(ControllerUnit& unit, int device, const Position& p) {
  unit.DeviceAt(device)->pos.Store(Vec3{p.x, p.y, p.z});
}

// --- frames (no controller) ---------------------------------------------------------------------

TEST(Frames, RealPositionIsMirroredThenRotated) {
  struct Case {
    double angle;
    int invert;
    Position device, real;
  };
  // Exact values: callers compare positions exactly, and the mirror must come before the turn.
  const Case cases[] = {
      {30.0, 0, {100, 0, 7}, {86.60254037844388, 49.99999999999999, 7}},
      {0.0, 1, {250.5, 10, 3}, {-250.5, 10, 3}},
      {90.0, 1, {1000, 0, 5}, {-6.123233995736766e-14, -1000, 5}},
      {90.0, 0, {1000, 2000, 50}, {-2000, 1000.0000000000001, 50}},
  };
  ControllerUnit unit;
  for (const Case& c : cases) {
    unit.DeviceAt(2)->angle.store(c.angle);
    unit.DeviceAt(2)->handed.store(c.invert != 0);
    Store(unit, 2, c.device);
    unit.DeviceToReal(2);
    EXPECT_EQ(Real(unit, 2), c.real) << "angle " << c.angle << ", invert " << c.invert;
  }
}

// The poller writes a position while MATLAB's thread reads it: a reader must never see X of one
// reading beside Y of another, in either frame.
TEST(Frames, CachedPositionsAreReadWhole) {
  ControllerUnit unit;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (double k = 0; !done.load(); k = k < 1e6 ? k + 1 : 0) {
      unit.DeviceAt(1)->pos.Store(Vec3{k, k, k});
      unit.DeviceAt(1)->real.Store(Vec3{-k, -k, -k});
    }
  });
  int torn = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    double p[3], r[3];
    unit.GetCurrentPosition(1, p);
    unit.GetRealPosition(1, r);
    if (p[0] != p[1] || p[1] != p[2] || r[0] != r[1] || r[1] != r[2]) ++torn;
  }
  done.store(true);
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST(Frames, DeviceNumbersOutsideOneToFourAreRefused) {
  ControllerUnit unit;
  for (std::int32_t device : {0, 5, -1, std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()}) {
    double out[3] = {7, 7, 7};
    EXPECT_EQ(unit.GetCurrentPosition(device, out), -1) << device;
    EXPECT_EQ(unit.GetRealPosition(device, out), -1) << device;
    unit.DeviceToReal(device);  // nothing to compute, nothing indexed
    EXPECT_EQ(out[0], 7.0);
  }
}

TEST(Frames, MovementNeedsXOrYUnlessZIsLinked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Position before, after;
    bool zLinked, moved;
  };
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, true, false},
      {{1, 2, 3}, {1.0625, 2, 3}, false, true},
      {{1, 2, 3}, {1, 2.0625, 3}, false, true},
      {{1, 2, 3}, {1, 2, 4}, false, false},
      {{1, 2, 3}, {1, 2, 4}, true, true},
      {{1, 2, 3}, {nan, 2, 3}, false, true},
      {{-1, -1, -1}, {0, 0, 0}, false, true},  // the first update after identification
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceMoved(Vec3{c.before.x, c.before.y, c.before.z},
                          Vec3{c.after.x, c.after.y, c.after.z}, c.zLinked),
              c.moved)
        << c.before << " -> " << c.after << (c.zLinked ? " Z linked" : "");
  }
}

// --- the update from the controller -----------------------------------------------------------

// A 14-byte position reply naming `device`, as the controller sends it.
std::vector<std::uint8_t> PositionReply(std::uint8_t device, const sim::Counts& counts) {
  std::vector<std::uint8_t> bytes = {device};
  for (std::uint32_t word : {counts.x, counts.y, counts.z}) {
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<std::uint8_t>(word >> shift));
    }
  }
  bytes.push_back(0x0D);
  return bytes;
}

TEST_F(ProtocolTest, CountsPassThroughSinglePrecision) {
  struct Case {
    sim::Counts counts;
    Position expected;
  };
  const Case cases[] = {
      {{1600, 3200, 16}, {100.0, 200.0, 1.0}},
      {{16777217, 16777216, 0}, {1048576.0, 1048576.0, 0.0}},
      {{4294967295u, 0, 4294967295u}, {268435456.0, 0.0, 268435456.0}},  // never negative
  };
  int com = 5;
  for (const Case& c : cases) {
    // Counts past the travel limit come only from a controller gone wrong: the simulator
    // reports a start position as it is given.
    sim::SimConfig config;
    config.position[0] = c.counts;
    ControllerUnit& unit = *AddStation(com++, config).unit;
    EXPECT_EQ(unit.UpdateCurrentPosition(false), 1);
    EXPECT_EQ(Cached(unit, 1), c.expected);
  }
}

TEST_F(ProtocolTest, UpdateTouchesOnlyTheReportedDevice) {
  sim::SimConfig config;
  config.activeDevice = 2;
  config.position[1] = {1600, 3200, 16};
  ControllerUnit& unit = *AddStation(5, config).unit;
  unit.DeviceAt(2)->handed.store(true);
  const Position others = {11, 22, 33};
  for (int device : {1, 3, 4}) Store(unit, device, others);

  EXPECT_EQ(unit.UpdateCurrentPosition(false), 2);
  EXPECT_EQ(unit.Online(), 1);
  EXPECT_EQ(Cached(unit, 2), (Position{100, 200, 1}));
  EXPECT_EQ(Real(unit, 2), (Position{-100, 200, 1}));
  for (int device : {1, 3, 4}) {
    EXPECT_EQ(Cached(unit, device), others) << device;
    EXPECT_EQ(Real(unit, device), (Position{0, 0, 0})) << device;
  }
}

TEST_F(ProtocolTest, InvalidDeviceNumberIsAskedAgain) {
  sim::SimConfig config;
  config.activeDevice = 2;
  config.position[1] = {1600, 3200, 16};
  ControllerUnit& unit = *AddStation(5, config).unit;
  // A reply naming device 7 comes first; the second query gets the true one.
  sim::Faults faults;
  faults.garbage = PositionReply(7, {0, 0, 0});
  Sim().SetFaults(faults);
  EXPECT_EQ(unit.UpdateCurrentPosition(false), 2);
  EXPECT_EQ(unit.Online(), 1);
  EXPECT_EQ(Cached(unit, 2), (Position{100, 200, 1}));
  EXPECT_EQ(Sim().Frames().size(), 2u);
}

// Garbled position replies are never taken: a reply shifted by a stray byte (whatever its length
// then), or one short of its length (the old generation's names no device, so nothing else tells
// a shifted one), is asked again; two in a row leave the cache alone and say the reply could not
// be read.
TEST_F(ProtocolTest, GarbledPositionRepliesAreRefused) {
  struct Case {
    const char* name;
    std::uint8_t major;  // the controller's generation (the unit's firmware follows it)
    std::vector<std::uint8_t> stray;
    int shortBy;
    int garbledReplies;
    std::int32_t result;
    StatusCode status;
  };
  const Case cases[] = {
      {"stray byte, end byte lost", 3, {0x02}, 1, 1, 2, StatusCode::kOk},
      // 13 bytes that begin with a device number: one byte short, every word shifted.
      {"stray byte, two bytes short", 3, {0x02}, 2, 1, 2, StatusCode::kOk},
      {"end byte lost", 3, {}, 1, 1, 2, StatusCode::kOk},
      {"two bytes short", 3, {}, 2, 1, 2, StatusCode::kOk},
      {"two bytes short twice", 3, {}, 2, 2, -1, StatusCode::kBadReply},
      {"old generation, stray byte, two bytes short", 1, {0x40}, 2, 1, 2, StatusCode::kOk},
      {"old generation, end byte lost twice", 1, {}, 1, 2, -1, StatusCode::kBadReply},
  };
  int com = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimConfig config;
    config.firmwareMajor = c.major;
    config.activeDevice = 2;
    config.position[1] = {1600, 3200, 16};
    Station& station = AddStation(com++, config, c.major < 2 ? 1.0 : 3.0);
    ControllerUnit& unit = *station.unit;
    Store(unit, 2, Position{1, 2, 3});
    sim::Faults faults;
    faults.garbage = c.stray;
    faults.truncateBy = c.shortBy;
    faults.framesLeft = c.garbledReplies;
    station.sim->SetFaults(faults);
    ResetCallStatus();
    EXPECT_EQ(unit.UpdateCurrentPosition(false), c.result);
    EXPECT_EQ(CurrentCallStatus().code, c.status);
    const Position expected = c.result == 2 ? Position{100, 200, 1} : Position{1, 2, 3};
    EXPECT_EQ(Cached(unit, 2), expected);
  }
}

TEST_F(ProtocolTest, SilentControllerLeavesEveryPositionAsItWas) {
  ControllerUnit& unit = *AddStation(5).unit;
  ASSERT_EQ(unit.UpdateCurrentPosition(false), 1);
  const Position before = Cached(unit, 1);
  const Position realBefore = Real(unit, 1);
  const double prevBefore = unit.DeviceAt(1)->prevPos.Load().x;
  sim::Faults faults;
  faults.silent = true;
  Sim().SetFaults(faults);

  EXPECT_EQ(unit.UpdateCurrentPosition(false), -1);
  EXPECT_EQ(unit.Online(), 0);
  EXPECT_EQ(Cached(unit, 1), before);
  EXPECT_EQ(Real(unit, 1), realBefore);
  EXPECT_EQ(unit.DeviceAt(1)->prevPos.Load().x, prevBefore);  // not shifted by a failed update either
  EXPECT_EQ(Sim().Frames().size(), 3u);   // one query for the first update, two for this one
}

TEST_F(ProtocolTest, ReportedDeviceBecomesCurrentOnlyWhenReady) {
  struct Case {
    bool ready;
    std::int32_t result;
  };
  int com = 10;
  for (const Case c : {Case{true, 3}, Case{false, 1}}) {
    SCOPED_TRACE(c.ready ? "ready" : "not ready");
    sim::SimConfig config;
    config.activeDevice = 3;
    config.position[2] = {1600, 3200, 16};
    ControllerUnit& unit = *AddStation(com++, config).unit;
    UnitTestAccess::ActiveDevice(unit).store(1);
    UnitTestAccess::Ready(unit).store(c.ready ? 1 : 0);
    EXPECT_EQ(unit.UpdateCurrentPosition(false), c.result);
    EXPECT_EQ(unit.GetCurrentDevice(), c.result);
    EXPECT_EQ(Cached(unit, 3), (Position{100, 200, 1}));  // updated either way
  }
}

TEST_F(ProtocolTest, CurrentPositionDuringAStraightMoveIsTheSnapshot) {
  ControllerUnit& unit = *AddStation(5).unit;  // 3000 µm/s: the move lasts about a second
  UnitTestAccess::StraightLine(unit).store(1);
  const Position before = {10000, 10000, 5000};
  Store(unit, 1, before);
  const std::int32_t target[3] = {208000, 160000, 80000};
  std::thread mover([&] { unit.Transact('M', target, 3, nullptr, 0); });
  while (!unit.line().StraightMoveActive()) std::this_thread::yield();
  // Whatever the cache holds now (a move stores its target there), readers see the snapshot.
  const Position stored = {13000, 10000, 5000};
  Store(unit, 1, stored);
  EXPECT_EQ(Cached(unit, 1), before);
  mover.join();
  EXPECT_FALSE(unit.line().StraightMoveActive());
  EXPECT_EQ(Cached(unit, 1), stored);
}

TEST_F(ProtocolTest, UpdateCommandWaitsForTheLocksItNeeds) {
  struct Case {
    const char* name;
    bool holdComm;  // else the registry mutex is held
    std::int32_t linkActive;
    bool waits;
  };
  const Case cases[] = {
      {"communication mutex", true, 0, true},
      {"registry mutex, no linking", false, 0, false},
      {"registry mutex while linking", false, 1, true},
  };
  ControllerUnit& unit = *AddStation(5).unit;
  Mutex registry;
  ASSERT_TRUE(unit.line().CreateMutex(5));
  ASSERT_TRUE(registry.Create("QUAVERTON_TEST_REGISTRY"));
  unit.registryMutex = &registry;
  constexpr double kHeldSeconds = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitTestAccess::SetLinkActive(unit, c.linkActive);
    std::atomic<bool> held{false};
    std::thread holder([&] {
      MutexHold lock(c.holdComm ? unit.CommMutex() : registry);
      held.store(true);
      platform::SleepMs(static_cast<std::int32_t>(kHeldSeconds * 1000));
    });
    while (!held.load()) std::this_thread::yield();
    std::int32_t result = 0;
    const double seconds = SecondsOf([&] { result = unit.UpdateCurrentPositionCommand(); });
    holder.join();
    EXPECT_EQ(result, 1);
    // One answered query takes well under the time the other thread holds the lock.
    if (c.waits) {
      EXPECT_GE(seconds, kHeldSeconds - 0.05);
    } else {
      EXPECT_LT(seconds, kHeldSeconds - 0.05);
    }
  }
  UnitTestAccess::SetLinkActive(unit, 0);
  unit.registryMutex = nullptr;
}

}  // namespace
}  // namespace quaverton::testing
