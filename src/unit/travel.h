// What a device is doing on the controller's side between two readings: standing, travelling to a
// target the module sent, or travelling where the controller chose (home, centre, the work
// position) or coming to a stop after an interrupt. The one owner of a device's travel: every
// frame that starts travel and the interrupt that ends it come through here, and the readings are
// judged against it, so that no commanded travel is ever taken for a hand on the knob.
#pragma once

#include <atomic>
#include <cstdint>

#include "unit/vec3.h"

namespace quaverton {

/// Threads. Written under the unit's line (commMutex): by the move primitive and the actions when
/// their frames go out, and by the update when a reading is judged. Read anywhere.
class Travel {
 public:
  /// What a reading says, after the last one and the travel under way.
  enum class Reading : std::uint8_t {
    kStanding,     // no travel under way: any change is a hand move
    kOnTheWay,     // travel under way; the reading changes nothing
    kArrived,      // the device reads at the target it was sent to
    kStoppedShort, // at rest away from its target: a stall or a hand; the rest is a hand move
    kCameToRest,   // travel to a place the module did not choose ended: where it stands is where
                   // it was sent
  };

  /// A move to `target` went out.
  void Commanded(Vec3 target) {
    target_.Store(target);
    Start(State::kToTarget);
  }
  /// A move to a place the controller chooses went out (home, centre, work position).
  void Action() { Start(State::kToItsOwnPlace); }
  /// An interrupt went out, or the controller answers again after a fault: travel under way
  /// ends wherever the device comes to rest.
  void Interrupted() {
    if (state_.load() != State::kStanding) Start(State::kToItsOwnPlace);
  }

  bool Under() const { return state_.load() != State::kStanding; }
  /// Whether the travel under way goes to a target the module sent (Target()).
  bool ToTarget() const { return state_.load() == State::kToTarget; }
  Vec3 Target() const { return target_.Load(); }

  /// Judges one reading `now` of the device; `last` is the reading before it. A travel ends at
  /// its target, or once two readings in a row are alike (after at least one since it began).
  Reading Judge(Vec3 last, Vec3 now) {
    const State state = state_.load();
    if (state == State::kStanding) return Reading::kStanding;
    const std::int32_t readings = readings_.fetch_add(1) + 1;
    if (state == State::kToTarget && now == target_.Load()) {
      state_.store(State::kStanding);
      return Reading::kArrived;
    }
    if (readings >= 2 && now == last) {
      state_.store(State::kStanding);
      return state == State::kToTarget ? Reading::kStoppedShort : Reading::kCameToRest;
    }
    return Reading::kOnTheWay;
  }

  /// Every kept position in new units (a change of step sizes).
  template <typename Rescale>
  void Rescaled(Rescale rescale) {
    target_.Store(rescale(target_.Load()));
  }

 private:
  enum class State : std::uint8_t { kStanding, kToTarget, kToItsOwnPlace };

  void Start(State state) {
    readings_.store(0);
    state_.store(state);
  }

  std::atomic<State> state_{State::kStanding};
  std::atomic<std::int32_t> readings_{0};  // readings of the device since the travel began
  SharedVec3 target_;                      // where the last commanded move went
};

}  // namespace quaverton
