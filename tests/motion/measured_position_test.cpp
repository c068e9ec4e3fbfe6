// The measured position: what the controller reported, never the target a move writes into the
// cache, each reading whole while the poller keeps writing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

#include "unit/measured_position.h"
#include "sim_unit.h"

namespace quaverton::testing {
namespace {

MeasuredReading Latest(const ControllerUnit& unit, std::int32_t device) {
  MeasuredReading r;
  EXPECT_TRUE(unit.Measured().Latest(device, &r));
  return r;
}

// A diagonal move at 600 µm/s, acknowledged at once so that the poller reads it on its way (X and Y from the same count to the same count, so X equals Y in
// every reading), read by a second thread as fast as it can while the poller writes.
TEST(MeasuredPosition, ReadingsDuringATravelAreWholeAndNeverTheTarget) {
  sim::SimConfig config;
  config.speedUmPerS = 600.0;
  config.ackAtEnd = false;
  SimUnit fixture(config);
  ControllerUnit* unit = fixture.unit();
  ASSERT_NE(unit, nullptr);
  const MeasuredReading before = Latest(*unit, 1);
  const std::uint64_t device2Count = Latest(*unit, 2).count;
  ASSERT_GE(before.count, 1u) << "identification reads every connected device";
  EXPECT_EQ(before.device[0], 10000.0);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread reader([&] {
    while (!done.load()) {
      MeasuredReading r;
      unit->Measured().Latest(1, &r);
      if (r.device[0] != r.device[1] || r.real[0] != r.device[0] || r.real[2] != r.device[2]) {
        torn.fetch_add(1);
      }
      seen.fetch_add(1);
    }
  });

  // 300 µm: half a second of travel.
  ASSERT_EQ(unit->SetCurrentPosition(1, 10300.0, 10300.0, 5000.0), 0);
  double cached[3] = {};
  unit->GetCurrentPosition(1, cached);
  const MeasuredReading right = Latest(*unit, 1);
  std::uint64_t count = right.count;
  bool betweenSeen = false;
  while (fixture.sim().Moving(1)) {
    const MeasuredReading r = Latest(*unit, 1);
    EXPECT_GE(r.count, count) << "the count only grows";
    count = r.count;
    EXPECT_LT(r.device[0], 10300.0) << "a reading during the travel is not the target";
    if (r.device[0] > 10000.0) betweenSeen = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fixture.WaitForUpdates(2));
  done.store(true);
  reader.join();

  EXPECT_EQ(cached[0], 10300.0) << "the cache holds the target at once";
  EXPECT_LT(right.device[0], 10300.0) << "the reading right after the move is no target";
  EXPECT_TRUE(betweenSeen) << "no reading on the way";
  const MeasuredReading after = Latest(*unit, 1);
  EXPECT_EQ(after.device[0], 10300.0);
  EXPECT_GT(after.count, count);
  EXPECT_EQ(torn.load(), 0) << "of " << seen.load() << " reads";
  // Device 2 is not active: the poller does not read it.
  EXPECT_EQ(Latest(*unit, 2).count, device2Count);
  MeasuredReading none;
  EXPECT_FALSE(unit->Measured().Latest(0, &none));  // no such device: nothing indexed
  EXPECT_FALSE(unit->Measured().Latest(5, &none));
}

TEST(MeasuredPosition, RowOfADeviceNeverReadAndOfAReading) {
  MeasuredPosition record;
  double row[8] = {};
  MeasuredRow(record.Latest(), 5.0, row);
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(std::isnan(row[k])) << k;
  EXPECT_TRUE(std::isinf(row[6]) && row[6] > 0);
  EXPECT_EQ(row[7], 0.0);

  record.Record(Vec3{1.0, 2.0, 3.0}, Vec3{-1.0, 2.0, 3.0}, 4.0, 3.9);
  record.Record(Vec3{1.0, 2.0, 3.0}, Vec3{-1.0, 2.0, 3.0}, 4.5, 4.4);
  MeasuredRow(record.Latest(), 5.0, row);
  const double expected[8] = {1.0, 2.0, 3.0, -1.0, 2.0, 3.0, 0.5, 2.0};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(row[k], expected[k]) << k;
  record.Forget(Vec3{-1.0, -1.0, -1.0});
  EXPECT_EQ(record.Latest().count, 0u);
  MeasuredRow(record.Latest(), 5.0, row);
  EXPECT_TRUE(std::isnan(row[0]));
}

}  // namespace
}  // namespace quaverton::testing
