// The seams between two paired units under load: hand moves on both controllers, commanded
// moves and drives back to a calibration point, and linking, pairing and closing switched while
// the pollers propagate. Nothing may
// deadlock, and each controller's record must show that only one thread at a time used its line:
// every frame whole, and every reply answering its own frame before the next frame began.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/coordination/coordination_rig.h"

namespace quaverton::testing {
namespace {

constexpr auto kRunFor = std::chrono::seconds(60);
constexpr auto kStallLimit = std::chrono::seconds(45);  // no call may take this long
// The pause after every exchange, less a little for the clocks of the sleep and the records.
constexpr double kPauseS = 0.055;
// A negative mask switches linking off and still makes its low bits members: devices 1 and 2.
constexpr std::int32_t kOffWithMembers = std::numeric_limits<std::int32_t>::min() | 3;

// The reply length each frame letter gets from a controller that acknowledges moves at once.
int ReplyLength(std::uint8_t letter) {
  switch (letter) {
    case 'C': return 14;
    case 'U': return 6;
    case 'K': return 4;
    case 'I': return 2;
    case 'M': return 1;
    default: return -1;
  }
}

// Frames and replies in time order must alternate: each frame complete and of a known letter,
// its reply of the right length sent after it and before the next frame arrived. And since every
// exchange ends with a pause of 60 ms under the line's lock, the next frame, whichever thread
// sends it, comes at least that long after the reply: a second thread on the line would be
// sooner (the controller answers within a millisecond, so replies alone could still alternate).
void ExpectOneConversationAtATime(const sim::Simulator& sim, const char* which) {
  const auto frames = sim.Frames();
  const auto replies = sim.Replies();
  std::size_t r = 0;
  int faults = 0;
  for (std::size_t k = 0; k < frames.size() && faults < 5; ++k) {
    const auto& f = frames[k];
    const int length = f.bytes.empty() ? -1 : ReplyLength(f.bytes[0]);
    if (!f.complete || length < 0) {
      ADD_FAILURE() << which << ": frame " << k << " is not a whole frame: "
                    << sim::ToHex(f.bytes);
      ++faults;
      continue;
    }
    while (r < replies.size() && replies[r].firstByteTime < f.lastByteTime) {
      ADD_FAILURE() << which << ": a reply before frame " << k << " answers no frame";
      ++faults;
      ++r;
    }
    if (r >= replies.size()) break;  // the record may end with a frame still unanswered
    const auto& reply = replies[r];
    const double quiet = k + 1 < frames.size() ? frames[k + 1].firstByteTime - reply.lastByteTime
                                               : kPauseS;
    if (quiet < kPauseS || static_cast<int>(reply.bytes.size()) != length ||
        (f.bytes[0] == 'I' && reply.bytes[0] != f.bytes[1])) {
      ADD_FAILURE() << which << ": frame " << k << " " << sim::ToHex(f.bytes) << " got reply "
                    << sim::ToHex(reply.bytes) << ", the next frame " << quiet * 1000.0
                    << " ms after it";
      ++faults;
    }
    ++r;
  }
}

TEST(SeamsStress, PairedUnitsUnderHandMovesCommandsAndSwitchesForAMinute) {
  sim::SimConfig config;  // 3000 µm/s: hand moves last long enough for polls to see them
  config.ackAtEnd = false;
  Rig rig({config, config});
  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  ASSERT_EQ(rig.registry().SetDualUnits(rig.handle(0), rig.handle(1)), 0);
  ASSERT_EQ(rig.unit(0)->CalibrateSet(1), 0);  // a point for the master to drive back to
  ASSERT_EQ(rig.unit(1)->SetLinkXY(3), 0);
  ASSERT_EQ(rig.unit(0)->SetLinkXY(3), 0);

  std::atomic<bool> stop{false};
  std::atomic<long> progress{0};
  std::thread watchdog([&] {
    long seen = -1;
    auto since = std::chrono::steady_clock::now();
    while (!stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long now = progress.load();
      if (now != seen) {
        seen = now;
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since > kStallLimit) {
        std::fprintf(stderr, "no call returned for %lld s: deadlock\n",
                     static_cast<long long>(kStallLimit.count()));
        std::abort();
      }
    }
  });
  std::thread hands([&] {
    std::mt19937 random(7);
    while (!stop) {
      const int k = static_cast<int>(random() % 2);
      const int device = static_cast<int>(random() % 2) + 1;
      const std::int64_t dx = static_cast<std::int64_t>(random() % 3201) - 1600;
      const std::int64_t dy = static_cast<std::int64_t>(random() % 3201) - 1600;
      rig.sim(k).TurnKnob(device, dx, dy, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 400));
    }
  });

  std::mt19937 random(11);
  int closes = 0, commanded = 0;
  const auto end = std::chrono::steady_clock::now() + kRunFor;
  while (std::chrono::steady_clock::now() < end) {
    ControllerUnit* a = rig.unit(0);
    ControllerUnit* b = rig.unit(1);
    const double x = 9000.0 + static_cast<double>(random() % 2000);
    switch (random() % 11) {
      case 0: case 1: case 2:
        if (a != nullptr) a->SetCurrentPosition(1 + random() % 2, x, 10000.0, 5000.0);
        ++commanded;
        break;
      case 3:
        if (b != nullptr) {
          if (random() % 2 == 0) {
            b->SetRealPosition(1 + random() % 2, x, 10000.0, 5000.0);
          } else {
            b->SetCurrentPosition(1 + random() % 2, x, 10000.0, 5000.0);
          }
        }
        ++commanded;
        break;
      case 4:
        if (a != nullptr) a->SetLinkXY(random() % 2 == 0 ? 3 : 0);
        break;
      case 5:
        // Linking on, or off with devices 1 and 2 still members: then the second unit's poller
        // takes no registry mutex, and only its own line's mutex keeps the master's
        // propagation off it.
        if (b != nullptr) b->SetLinkXY(random() % 2 == 0 ? 3 : kOffWithMembers);
        break;
      case 6:
        rig.registry().SetDualUnits(rig.handle(0), random() % 3 == 0 ? 0 : rig.handle(1));
        break;
      case 7:
        rig.registry().SetDualUnits(random() % 2 == 0 ? rig.handle(1) : 0, 0);
        break;
      case 8:
        // Close the second unit while the master's poller may be propagating into it, then
        // open it again and pair it once more.
        if (b != nullptr) {
          rig.registry().CloseUnit(rig.handle(1));
          ++closes;
          progress++;
          if (rig.Open(1) > 0) {
            rig.registry().SetDualUnits(rig.handle(0), rig.handle(1));
            rig.unit(1)->SetLinkXY(3);
          }
        }
        break;
      case 9:
        // With linking on, driving back to a point moves the partner's members too.
        if (a != nullptr) a->CalibrateGoto(1);
        break;
      default:
        if (a != nullptr) a->UpdateCurrentPositionCommand();
        break;
    }
    progress++;
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
  }
  stop = true;
  hands.join();
  watchdog.join();
  RecordProperty("closes", closes);
  RecordProperty("commanded", commanded);
  EXPECT_GT(closes, 0);

  ASSERT_NE(rig.unit(0), nullptr);
  ASSERT_NE(rig.unit(1), nullptr);
  // Both still poll.
  EXPECT_TRUE(rig.WaitForUpdates(0, 2, 10000));
  EXPECT_TRUE(rig.WaitForUpdates(1, 2, 10000));
  ExpectOneConversationAtATime(rig.sim(0), "first controller");
  ExpectOneConversationAtATime(rig.sim(1), "second controller");
}

}  // namespace
}  // namespace quaverton::testing
