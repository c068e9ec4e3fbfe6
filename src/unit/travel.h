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

  /// Where the device's travel stands, as GetTravelState answers it.
  enum class Phase : std::uint8_t {
    kNone = 0,           // no travel known since the unit opened (or the controller came back)
    kToTarget = 1,       // on its way to the target the module sent
    kArrived = 2,        // read at that target
    kStoppedShort = 3,   // came to rest away from that target (a stall, a hand)
    kToItsOwnPlace = 4,  // on its way where the controller chose, or stopping after an interrupt
    kCameToRest = 5,     // came to rest there
  };

  /// How long a travel is not judged over while the device still reads where it started: a
  /// controller may take its frame and start a moment later.
  static constexpr double kStartWindowS = 2.0;
  /// How long a device must read the same place before its travel counts as over away from a
  /// target: slow travel changes its count only every few readings (at 0.15 µm/s a microstep of
  /// 0.0625 µm takes 0.42 s), so two equal readings in a row say nothing about rest.
  static constexpr double kRestWindowS = 1.0;
  /// After an interrupt every device stops at once: a reading this long after it is where the
  /// device stopped.
  static constexpr double kStopWindowS = 0.5;

  /// A move to `target` went out at `now` (seconds), with the device last read at `start`.
  void Commanded(Vec3 target, Vec3 start, double now) {
    target_.Store(target);
    Start(Phase::kToTarget, start, now, false);
  }
  /// A move to a place the controller chooses went out (home, centre, work position).
  void Action(Vec3 start, double now) { Start(Phase::kToItsOwnPlace, start, now, false); }
  /// An interrupt went out: travel under way ends wherever the device comes to rest. A device
  /// that stands stays standing.
  void Interrupted(double now) {
    if (Under()) Start(Phase::kToItsOwnPlace, start_.Load(), now, true);
  }
  /// Nothing is known to be under way (a controller that came back, a fresh identification).
  void Forget() { phase_.store(Phase::kNone); }

  Phase Now() const { return phase_.load(); }
  bool Under() const {
    const Phase phase = phase_.load();
    return phase == Phase::kToTarget || phase == Phase::kToItsOwnPlace;
  }
  /// Whether the travel under way goes to a target the module sent (Target()).
  bool ToTarget() const { return phase_.load() == Phase::kToTarget; }
  /// Whether the device is on its way where an action sent it (home, centre, work position), as
  /// opposed to coming to a stop after an interrupt.
  bool ToActionPlace() const {
    return phase_.load() == Phase::kToItsOwnPlace && !interrupted_.load();
  }
  /// Whether the device is coming to a stop after an interrupt, not read since it stopped.
  bool Stopping() const { return phase_.load() == Phase::kToItsOwnPlace && interrupted_.load(); }
  Vec3 Target() const { return target_.Load(); }
  /// Readings of the device since the travel began.
  std::int32_t Readings() const { return readings_.load(); }
  /// The time of the last reading that differed from the one before, since the travel began
  /// (the travel's start while none has).
  double LastChange() const { return lastChange_.load(); }
  /// Whether that reading came nearer the target than the one before it (travel to a target).
  bool Approaching() const { return approaching_.load(); }
  /// The time of the reading that ended the travel (arrived, stopped short, came to rest).
  double EndedAt() const { return endedAt_.load(); }

  /// The target of the travel under way in the real frame, as the command named it (a move
  /// given in the real frame): kept with the travel until the next one begins, or the frames
  /// change (ForgetRealTarget).
  void KeepRealTarget(Vec3 real) {
    realTarget_.Store(real);
    realKept_.store(true);
  }
  /// \return false when none is kept (nothing written).
  bool RealTarget(Vec3* real) const {
    if (!realKept_.load()) return false;
    *real = realTarget_.Load();
    return true;
  }
  void ForgetRealTarget() { realKept_.store(false); }

  /// Judges one reading `now` of the device at `time` (seconds); `last` is the reading before it.
  /// A travel to a target ends when the device reads there. Otherwise it ends at rest: once the
  /// device has read the same place for kRestWindowS, after at least two readings since it
  /// began, and, while it still reads where it started, not before kStartWindowS has passed. A
  /// travel an interrupt cut short ends with the first reading kStopWindowS after the stop.
  Reading Judge(Vec3 last, Vec3 now, double time) {
    const Phase phase = phase_.load();
    if (phase != Phase::kToTarget && phase != Phase::kToItsOwnPlace) {
      if (phase != Phase::kNone) readings_.fetch_add(1);
      return Reading::kStanding;
    }
    const std::int32_t readings = readings_.fetch_add(1) + 1;
    const Vec3 target = target_.Load();
    if (phase == Phase::kToTarget && now == target) {
      End(Phase::kArrived, time);
      return Reading::kArrived;
    }
    if (interrupted_.load() && time - startedAt_.load() >= kStopWindowS) {
      End(Phase::kCameToRest, time);
      return Reading::kCameToRest;
    }
    if (now != last) {
      approaching_.store(Distance(now, target) < Distance(last, target));
      lastChange_.store(time);
      return Reading::kOnTheWay;
    }
    const bool left = now != start_.Load();
    if (!left && time - startedAt_.load() < kStartWindowS) return Reading::kOnTheWay;
    if (readings < 2 || time - lastChange_.load() < kRestWindowS) return Reading::kOnTheWay;
    const bool toTarget = phase == Phase::kToTarget;
    End(toTarget ? Phase::kStoppedShort : Phase::kCameToRest, time);
    return toTarget ? Reading::kStoppedShort : Reading::kCameToRest;
  }

  /// Every kept position in new units (a change of step sizes).
  template <typename Rescale>
  void Rescaled(Rescale rescale) {
    target_.Store(rescale(target_.Load()));
    start_.Store(rescale(start_.Load()));
  }

 private:
  void Start(Phase phase, Vec3 start, double now, bool interrupted) {
    readings_.store(0);
    realKept_.store(false);
    start_.Store(start);
    startedAt_.store(now);
    lastChange_.store(now);
    approaching_.store(false);
    interrupted_.store(interrupted);
    phase_.store(phase);
  }
  void End(Phase phase, double time) {
    endedAt_.store(time);
    phase_.store(phase);
  }
  // The sum of the axes' distances: a move that travels every axis straight to its target
  // brings each nearer.
  static double Distance(Vec3 a, Vec3 b) {
    const Vec3 d = a - b;
    return (d.x < 0.0 ? -d.x : d.x) + (d.y < 0.0 ? -d.y : d.y) + (d.z < 0.0 ? -d.z : d.z);
  }

  std::atomic<Phase> phase_{Phase::kNone};
  std::atomic<std::int32_t> readings_{0};  // readings of the device since the travel began
  std::atomic<bool> interrupted_{false};   // the travel to its own place is a stop
  std::atomic<double> startedAt_{0.0};     // seconds (platform::MonotonicSeconds)
  std::atomic<double> lastChange_{0.0};    // the last reading that differed from the one before
  std::atomic<bool> approaching_{false};   // ... came nearer the target than the one before it
  std::atomic<double> endedAt_{0.0};       // the reading that ended the travel
  std::atomic<bool> realKept_{false};      // realTarget_ belongs to the travel under way
  SharedVec3 target_;                      // where the last commanded move went
  SharedVec3 realTarget_;                  // the same as its command named it in the real frame
  SharedVec3 start_;                       // the last reading before the travel began
};

}  // namespace quaverton
