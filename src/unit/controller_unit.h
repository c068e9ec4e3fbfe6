// One controller on one COM port: the façade through which the command table, the registry and
// the Python gateway reach a unit. Its public operations are the module's commands and the
// queries answered from the unit's state; everything else is the subsystems' own.
//
// The subsystems, one folder each (each part says its thread rules where it is declared):
//   protocol/      the wire's facts: letters, frame and reply lengths, time limits, pauses,
//                  settle times, generations, the step limit; frames and replies as bytes
//   serial/        one COM port, byte-wise
//   transport/     the line (port, communication mutex, one exchange with its pause, the
//                  straight-move sequence) and its share of the serial log      (Line)
//   unit/          this façade and what it holds:
//     device.h, device_set.h      one device's state and the four together, with the active one
//     travel.h                    one device's travel and the judgement of its readings
//     measured_position.h         one device's one store of its readings
//     geometry.h                  the device and real frames as pure functions
//     link_group.h                linking, the partner and the pair's waiting hand moves
//     poller.h                    the poller thread and the pause handshake      (Poller)
//     transaction.cpp             a letter's exchange: frame, travel noted when written, reply
//     identification.cpp          the first identification, identification again, and "is
//                                 this still the controller we identified?"
//     lifecycle.cpp, poller.cpp   open and close, the poller's cycle and the lock order
//   motion/        readout (every reading through one path), fresh readings, moves and the
//                  move plan, relative moves and the steps of a wait (the rules of both in
//                  wait_rules.h), actions, settings, the safe box
//   coordination/  the linked dispatch (plan, then commit), the motion rules, linking, diagonal
//                  mode, calibration
// No include runs up this list; the gateway sits on top.
//
// Threads: MATLAB's thread runs every command; the unit's poller thread runs PollerLoop. The lock
// order and who takes what are in unit/poller.cpp; the compiler checks them where clang's thread
// safety analysis can express them (QV_REQUIRES below), and the scoped holds (unit/unit_holds.h)
// are the one way to take them. Device numbers are 1 to 4 wherever an operation takes one, and
// DeviceSet::At is the one place that turns a number into a device.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "protocol/frames.h"
#include "transport/line.h"
#include "unit/call_status.h"
#include "unit/device.h"
#include "unit/device_set.h"
#include "unit/geometry.h"
#include "unit/link_group.h"
#include "unit/movement.h"
#include "unit/notices.h"
#include "unit/poller.h"
#include "unit/result_codes.h"
#include "unit/vec3.h"

namespace quaverton {

struct RegistryHeld;    // unit/unit_holds.h: proof that the registry mutex is held
struct TargetPlan;      // motion/move_plan.h: what a move would send
struct LinkedDispatch;  // coordination/move_dispatch.cpp: the commit of a linked move's plan

/// The module-wide sleep of every poller between cycles, in ms (64 when the module is loaded).
/// Every unit's poller reads and rewrites it.
extern std::atomic<std::int32_t> pollIntervalMs;

class ControllerUnit {
 public:
  static constexpr std::uint32_t kBaudRate = protocol::kBaudRate;
  static constexpr int kReplyCapacity = Line::kReplyCapacity;
  /// How long a partner's line is waited for: one transaction with its reply budget and pause.
  static constexpr std::int32_t kPartnerWaitMs = 2500;

  // Construction opens the serial log and writes its header; it sends nothing and opens no port.
  ControllerUnit();
  // Runs Close (which stops and joins the poller), then releases the texts and the port.
  ~ControllerUnit();
  // A unit owns a port, a thread and kernel objects that must have exactly one owner.
  ControllerUnit(const ControllerUnit&) = delete;
  ControllerUnit& operator=(const ControllerUnit&) = delete;

  // --- what the registry sets up ----------------------------------------------------------------
  std::int32_t slot = 0;              // the handle given by the registry
  Mutex* registryMutex = nullptr;     // borrowed from the UnitRegistry (none outside one)

  // === the commands ==============================================================================
  // --- lifecycle (unit/lifecycle.cpp) -----------------------------------------------------------
  /// \return 0, the OS error code of the port open, or -1 when identification failed.
  std::int32_t Open(std::int32_t portNumber);
  /// Stops and joins the poller, marks the unit offline, closes port, mutex and log. \return 0.
  std::int32_t Close();
  /// Asks a running poller to stop without waiting for it (teardown of several units).
  void RequestPollerStop();
  /// Asks the poller to stop, waits for it and joins its thread. Safe to run again.
  void StopPoller();

  // --- readout (motion/readout.cpp, motion/fresh_reading.cpp) -------------------------------
  /// The MATLAB command: the update under commMutex (and registryMutex while linking).
  std::int32_t UpdateCurrentPositionCommand();
  /// A fresh reading of `device`, active or not: selected, read and the active device selected
  /// again, with the poller parked; no motion rule runs. The reading is in Measured() and the
  /// cache. \return 0, or -1 with a status (nothing moved).
  std::int32_t ReadDevice(std::int32_t device);

  // --- moves and actions (motion/moves.cpp, motion/letter_for_device.cpp) -----------------------
  std::int32_t SetCurrentPosition(std::int32_t device, double x, double y, double z);
  std::int32_t SetRealPosition(std::int32_t device, double x, double y, double z);
  std::int32_t SetCurrentDevice(std::int32_t device);
  std::int32_t CommandHome();       // 'H'
  std::int32_t CommandCenter();     // 'N'
  /// 0x03, which waits for no other command: while another thread's exchange holds the line
  /// (a move awaiting its acknowledgement, a home, a poll), the stop goes out beside it within
  /// about one frame (Line::Interject). \return the stop's reply bytes (1, or 0 when none came
  /// within 2 s), or -1 (nothing sent) when the unit has no poller.
  std::int32_t CommandInterrupt();
  /// How many stops reached the wire since the unit opened (any thread).
  std::uint32_t StopsSent() const { return stopsSent_.load(); }
  std::int32_t CommandLetter(std::uint8_t letter);  // TransactLocked with one letter, no operands
  /// The same for device `number`, selected first under the same access when it is not the active
  /// one. \return as CommandLetter; -1 for no such device.
  std::int32_t CommandLetterFor(std::int32_t number, std::uint8_t letter);

  // --- relative moves and waits (motion/relative_moves.cpp, motion/wait_step.cpp) ---------------
  /// Moves `device` by (dx, dy, dz) µm in the device frame (SetRealPositionBy: the real frame)
  /// from where it starts, as motion/wait_rules.h judges it: the target of a move the readings
  /// show on its way there, else a reading of the device taken for this call. A device that is
  /// not active is selected first and stays selected. The waits for the start take 5 s at most
  /// in all, with the line free and the poller reading; the move itself is SetCurrentPosition's
  /// (SetRealPosition's), with its checks, under its exclusive access.
  /// \return 0 sent; -1 refused, nothing sent, the status says why: the absolute move's reasons,
  /// a device-frame target below 0 (negativeTarget), no reading that told the start in time
  /// (noReply while the controller does not answer, else noReading).
  std::int32_t SetCurrentPositionBy(std::int32_t device, double dx, double dy, double dz);
  std::int32_t SetRealPositionBy(std::int32_t device, double dx, double dy, double dz);
  /// One step of a wait for `device` (motion/wait_rules.h): `row` [verdict, X, Y, Z, readings,
  /// age, target X, Y, Z] (WaitVerdict; the latest reading in the device frame with its count
  /// and age in seconds; the target, NaN when its travel has none). `mode` 0 waits for the
  /// target, 1 for home (the work position's wait). A device that is not active is selected
  /// (unlinked) or read afresh (a linked member, which stays unselected).
  /// \return 0; -1 for no such device or mode (row untouched), or a device the controller does
  /// not have (status noted).
  std::int32_t JudgeWait(std::int32_t device, std::int32_t mode, double row[9]);

  // --- settings (motion/device_settings.cpp, motion/travel_limits.cpp) --------------------------
  std::int32_t SetDeviceType(std::int32_t device, std::int32_t handedness, std::int32_t type,
                             double factorXY, double factorZ);
  std::int32_t SetStraightLine(std::int32_t flag, std::int32_t speed);
  /// [xmin xmax ymin ymax zmin zmax] µm in the device frame (`count` 6; a side that is NaN or
  /// infinite has no limit), or no box (`count` 0). \return 0, or -1 (status) for no device, a
  /// minimum above its maximum or a row of another length.
  std::int32_t SetTravelLimits(std::int32_t device, const double* box, std::int32_t count);

  // --- linking, diagonal mode, calibration (coordination/) -------------------------------------
  /// The dual partner (none: nullptr) and the pair's waiting marks (none: the unit's own), and
  /// whether this unit is the master of its pair. MATLAB thread (the registry).
  void SetPartner(ControllerUnit* partner, std::shared_ptr<PairMarks> marks = nullptr);
  void SetDualMaster(bool master);
  std::int32_t SetLinkXY(std::int32_t mask);
  std::int32_t SetLinkZ(std::int32_t flag);
  /// Mode text and angle for the active device. \return 0, or -1 for an angle that is not finite
  /// or no active device (nothing changes).
  std::int32_t SetDiagonalMode(const char* mode, double angle);
  /// \return 0, or -1 for no device or an angle that is not finite (nothing changes).
  std::int32_t SetDeviceAngle(std::int32_t device, double angle);
  /// Stores every device's last known position as point 1 to 3. \return 0, or -1 for another
  /// point number (nothing changes).
  std::int32_t CalibrateSet(std::int32_t point);
  /// Drives the connected devices to their positions of the point, all or nothing. \return 0
  /// (also for a point below 1 or one not stored for every connected device: nothing is sent),
  /// -1 above 3 or when a device's move cannot be made (nothing is sent; the status says why).
  std::int32_t CalibrateGoto(std::int32_t point);
  /// The angles of the participating devices from points 1 and 2. \return 0.
  std::int32_t CalibrateCalc();
  std::int32_t CalibrateClear();  // \return 0

  // === the queries, answered from the unit's state ===============================================
  std::int32_t GetCurrentDevice() const;
  std::int32_t GetVersion() const;  // firmwareVersion x 100, truncated
  std::int32_t GetDeviceStatus() const;  // online
  std::int32_t GetDeviceMask(std::int32_t mask[4]) const;  // \return 0
  std::int32_t GetCurrentPosition(std::int32_t device, double out[3]) const;  // -1 for a bad device
  std::int32_t GetRealPosition(std::int32_t device, double out[3]) const;
  /// [phase, target X, Y, Z, readings since the travel began] (Travel::Phase). -1: no device.
  std::int32_t GetTravelState(std::int32_t device, double out[5]) const;
  /// The six sides (NaN where there is no limit). \return 0, or -1 for no device.
  std::int32_t GetTravelLimits(std::int32_t device, double box[6]) const;
  std::int32_t GetDeviceAngle(std::int32_t device, double* angle) const;  // -1: no device
  /// The unit's link settings: [on, Z follows, member mask (bit d-1 for device d), the partner's
  /// handle (0: none), master (1/0)]. Atomics only: safe beside any command. \return 0.
  std::int32_t GetLinkState(double out[5]) const;
  /// [stepXY, stepZ, handedness (1 right, -1 left), angle, diagonal mode (DiagonalModeCode),
  /// diagonal angle, type (0/1)] of the device. Atomics only. \return 0, or -1 for no device.
  std::int32_t GetDeviceSettings(std::int32_t device, double out[7]) const;
  /// The oldest notice not taken yet (NoticeQueue::Take). Any thread; never waits for the line.
  bool TakeNotice(Notice* notice, std::uint32_t* dropped) { return notices_.Take(notice, dropped); }
  const Device* DeviceAt(std::int32_t number) const;  // nullptr for a number outside 1..4
  const Line& line() const { return line_; }
  const LinkGroup& linking() const { return linking_; }
  std::int32_t PortNumber() const { return line_.PortNumber(); }
  double Firmware() const { return firmwareVersion_.load(); }
  bool Ready() const { return ready_.load(); }
  /// 1 answering, 0 not, -1 closed (GetDeviceStatus).
  std::int32_t Online() const { return static_cast<std::int32_t>(online_.load()); }
  std::int32_t StraightLine() const { return straightLine_.load(); }
  std::int32_t StraightSpeed() const { return straightSpeed_.load(); }
  /// The latest reading of each device (the devices' own store), for MATLAB's queries.
  class Readings {
   public:
    explicit Readings(const ControllerUnit& unit) : unit_(unit) {}
    /// \return false (nothing written) for a number outside 1..4.
    bool Latest(std::int32_t device, MeasuredReading* out) const {
      const Device* d = unit_.DeviceAt(device);
      if (d == nullptr || out == nullptr) return false;
      *out = d->measured.Latest();
      return true;
    }

   private:
    const ControllerUnit& unit_;
  };
  Readings Measured() const { return Readings(*this); }

  // === the parts the unit's own suites drive directly ============================================
  // The tests of the transaction, the poller, the readout and the moves reach these seams of a
  // unit as the subsystems do; nothing outside the core and its tests calls them.
  Device* DeviceAt(std::int32_t number);
  Line& line() { return line_; }
  Poller& poller() { return poller_; }
  Mutex& CommMutex() QV_RETURN_CAPABILITY(line_.CommMutex()) { return line_.CommMutex(); }
  /// The registry mutex (a mutex that does nothing for a unit outside a registry).
  Mutex& RegistryMutex() QV_RETURN_CAPABILITY(*registryMutex) {
    return registryMutex != nullptr ? *registryMutex : noRegistry_;
  }
  /// Whether the unit's port is open (the port is the line's: the caller holds it).
  bool PortOpen() QV_REQUIRES(CommMutex()) { return line_.PortOpen(); }
  /// One frame out, its reply in, decoded into `result` (entries cleared first), then 60 ms pause.
  /// The caller holds the unit's line. \return reply bytes received.
  std::int32_t Transact(std::uint8_t letter, const std::int32_t* operands,
                        std::uint32_t operandCount, std::int32_t* result,
                        std::uint32_t resultCount) QV_REQUIRES(CommMutex());
  /// One transaction with the poller parked and the line locked. \return as Transact, or -1 with
  /// nothing sent when there is no poller.
  std::int32_t TransactLocked(std::uint8_t letter, const std::int32_t* operands,
                              std::uint32_t operandCount, std::int32_t* result,
                              std::uint32_t resultCount);
  /// \return true when the poller is parked; false when there is no poller (give up, -1).
  bool PausePoller();
  void ResumePoller();
  /// `linked`: the caller found linking on (one read of the flag); the motion rules act on this
  /// decision, never on a fresh read. The caller holds the line, and need not hold the registry
  /// mutex: the rules take it only if it is free.
  /// \return the active device after the update, or -1 when no valid device number was read.
  std::int32_t UpdateCurrentPosition(bool linked) QV_REQUIRES(CommMutex());
  /// The device's real position from its device position, handedness and angle.
  void DeviceToReal(std::int32_t device) QV_REQUIRES(CommMutex());
  /// The device position from the real one, relative to the references; unforced, an unchanged
  /// real position leaves it as it is. \return 1 changed, 0 not, -1 no device.
  std::int32_t RealToDevice(std::int32_t device, bool force) QV_REQUIRES(CommMutex());
  /// Sends the device's cached position (0: the active device). -1: refused, nothing sent.
  std::int32_t IssueMove(std::int32_t device) QV_REQUIRES(CommMutex());
  /// The references of every link member: where it stands now, in both frames.
  void CaptureLinkReferences() QV_REQUIRES(CommMutex());

 private:
  friend struct UnitTestAccess;  // tests/support/unit_access.h sets up units no controller made
  friend struct LinkedDispatch;
  friend class CommHold;
  friend class RegistryHold;
  friend class PartnerHold;
  friend class ResumeOnExit;

  // --- identification (unit/identification.cpp) -------------------------------------------------
  /// \return 0, or -1 when no controller answers properly. MATLAB thread, before the poller.
  std::int32_t Identify() QV_REQUIRES(CommMutex());
  /// "Is this still the controller we identified?", asked by every command that makes a device
  /// travel: for a unit whose controller stopped answering, one query, and the controller
  /// identified again when it answers (nothing happens otherwise, and nothing is sent for a unit
  /// that answered its last query).
  void ConfirmController(bool linked) QV_REQUIRES(CommMutex());
  /// The connection flags from the device list (U) or, before firmware 2.0 or when U goes
  /// unanswered and `probeWhenSilent`, from a select probe of devices 4 down to 1. \return
  /// kBadCount when the list's device count was not 1 to 4 twice, kSilent when U went unanswered
  /// and no probe was allowed. \param[out] probed  the lowest device that answered the probe
  /// (0: none, or no probe). \param[out] retried  the list had to be asked for twice.
  enum class DeviceListing { kListed, kBadCount, kSilent };
  DeviceListing ListDevices(std::int32_t flags[kDeviceCount], std::int32_t* probed, bool* retried,
                            bool probeWhenSilent) QV_REQUIRES(CommMutex());
  /// Identifies a controller that answers again after a silence (it may have been restarted, with
  /// other devices). Sets online_ answering when done, silent when it could not be done now (the
  /// next update tries again). \return 0 or -1.
  std::int32_t Reidentify(bool linked) QV_REQUIRES(CommMutex());
  /// The end of Reidentify: online and no longer silent when `done` (and a notice posted), else
  /// still silent.
  void Reidentified(bool done);
  /// The registry mutex when no other thread holds it, never waited for. \return true when taken.
  bool TakeRegistryIfFree() QV_TRY_ACQUIRE(true, RegistryMutex());
  /// The controller's part of Reidentify. \return false when a reply was missing or unusable.
  bool IdentifyAgain() QV_REQUIRES(CommMutex());

  // --- the transaction and the poller (unit/transaction.cpp, unit/poller.cpp) --------------------
  /// A letter's exchange for a frame meant for `device` (the one the controller has selected for
  /// it): the travel it starts is that device's.
  std::int32_t Exchange(std::uint8_t letter, const std::int32_t* operands,
                        std::uint32_t operandCount, std::int32_t* result,
                        std::uint32_t resultCount, std::int32_t device) QV_REQUIRES(CommMutex());
  /// What a frame that reached the line does to the travel of the devices (the one writer of
  /// Travel): `device` is the one it went to.
  void NoteTravel(const protocol::Frame& frame, std::int32_t device) QV_REQUIRES(CommMutex());
  /// The line's call once a frame of Exchange is written: its travel is noted then.
  struct FrameWritten {
    ControllerUnit* unit;
    const protocol::Frame* frame;
    std::int32_t device;
  };
  static void OnFrameWritten(void* context);
  /// The line's call once a stop written beside an exchange went out (Line::SetStopHook).
  static void OnStopWritten(void* unit);
  /// Selects `device` on the controller ('I'). \return whether the controller acknowledged it.
  bool SelectDevice(std::int32_t device) QV_REQUIRES(CommMutex());
  /// The controller has `device` selected now (what a select or a reply said).
  void SetActiveDevice(std::int32_t device) { devices_.SetActive(device); }
  static unsigned PollerThreadEntry(void* unit);  // never lets an exception out
  std::int32_t PollerLoop();
  void WaitCommMutex() QV_ACQUIRE(CommMutex());
  void ReleaseCommMutex() QV_RELEASE(CommMutex());
  /// The line of this unit for another unit's operation (PartnerHold): taken without ever
  /// blocking on it, retried every millisecond while this unit's poller or command holds it. Only
  /// a holder of the registry mutex may come here; `registry` is that holder's.
  /// \return false when the line stayed busy for kPartnerWaitMs (nothing is held then).
  bool WaitCommMutexAsPartner(Mutex& registry) QV_REQUIRES(registry)
      QV_TRY_ACQUIRE(true, CommMutex());
  void WaitRegistryMutex() QV_ACQUIRE(RegistryMutex());
  void ReleaseRegistryMutex() QV_RELEASE(RegistryMutex());
  /// For code that reaches a unit that is either this one or its partner, chosen at run time:
  /// the caller holds that unit's line (checked while the module runs, in the test builds).
  void AssertLineHeld() QV_ASSERT_CAPABILITY(CommMutex()) {
    QV_CHECK_LOCK(line_.CommMutex().HeldByThisThread(), "a unit's state used without its line");
  }
  /// The same for the registry mutex, reached through a partner.
  void AssertRegistryHeld() QV_ASSERT_CAPABILITY(RegistryMutex()) {
    QV_CHECK_LOCK(RegistryMutex().HeldByThisThread(), "a partner used without the registry mutex");
  }
  /// The dual partner, for use under the registry mutex only (the registry clears it under that
  /// mutex before a partner goes).
  ControllerUnit* Partner() QV_REQUIRES(RegistryMutex()) { return linking_.PartnerUnit(); }
  /// Whether a frame for `device` can go out now: the port open, its last frame written and the
  /// controller answering its position queries. When not, the status says why (lineDown,
  /// noReply) and nothing is sent.
  bool LineReady(std::int32_t device) QV_REQUIRES(CommMutex());
  /// Device `number` when identification found it; nullptr otherwise (notConnected noted for a
  /// device number the controller does not have).
  Device* ConnectedDevice(std::int32_t number);
  /// An emergency stop of this unit is under way: a propagation under way sends nothing more.
  bool InterruptRequested() const { return interruptRequested_.load() > 0; }
  /// The line of this unit when no other thread holds it, never waited for.
  bool TryCommMutex() QV_TRY_ACQUIRE(true, CommMutex()) { return line_.CommMutex().TryWait(); }

  // --- readout (motion/readout.cpp, motion/fresh_reading.cpp) -----------------------------------
  /// The one way a reading of device `number` (a position reply's [device, X, Y, Z], to the query
  /// written at `asked`, LogClock) enters it: stored, held against the safe box and judged
  /// against the travel.
  ReadingNews TakeReading(std::int32_t number, const std::int32_t counts[4], ReadingSource source,
                          double asked) QV_REQUIRES(CommMutex());
  /// Whether a reading of `device` is a hand move for the motion rules.
  ReadingNews JudgeReading(Device& device, Vec3 previous, Vec3 lastReading, Vec3 now,
                           double time) QV_REQUIRES(CommMutex());
  /// Whether the acknowledgement awaited (ackAwaited_) has come late since.
  bool AckCame() const;
  /// No acknowledgement is awaited any more (it came, a stop ended the travel, or the controller
  /// was identified again).
  void AckSettled();
  /// The position query, asked once more when its reply names no device (online_ silent after a
  /// query that got nothing, and the unit marked silent once identified). \return the device the
  /// reply names, or 0 when none could be read.
  std::int32_t QueryPosition(std::int32_t counts[4]) QV_REQUIRES(CommMutex());
  /// ReadDevice under the caller's exclusive access (poller parked, the line held).
  std::int32_t ReadDeviceHeld(std::int32_t device) QV_REQUIRES(CommMutex());
  /// The latest reading of device `number` in its present step sizes and frame.
  void ReframeMeasured(std::int32_t number);

  // --- moves and settings (motion/) ------------------------------------------------------------
  /// The body every move command shares: `makeOrder(device, &order)` works out the order under
  /// the command's exclusive access, or answers false (nothing sent; the status says why).
  template <typename MakeOrder>
  std::int32_t RunMoveCommand(std::int32_t number, MakeOrder makeOrder);
  /// The order of a move of `number` from `from` to `target` in the device frame, and of one to
  /// `real` in the real frame (which takes a device outside linking its references first).
  MoveOrder DeviceFrameOrder(std::int32_t number, Vec3 from, Vec3 target) const;
  MoveOrder RealFrameOrder(std::int32_t number, Vec3 real) QV_REQUIRES(CommMutex());
  /// The body of both relative moves: the select and the waits before the move.
  std::int32_t RunRelativeMove(std::int32_t number, Vec3 delta, bool realFrame);
  /// A relative move from its start point under the command's exclusive access. `*notYet`: what
  /// the unit knows there does not tell the start yet (nothing sent; the caller waits again).
  /// `callStart`: when the call began (platform::MonotonicSeconds); `stopsAtCall`: StopsSent()
  /// then (a stop since refuses the move).
  std::int32_t MoveFromStart(std::int32_t number, Vec3 delta, bool realFrame, double callStart,
                             std::uint32_t stopsAtCall, bool* notYet);
  /// Selects `device` and leaves it the active one, as SetCurrentDevice does; with `readNow` it
  /// is read once too, after its select settled (a fresh reading: no motion rule runs on it).
  /// \return whether the controller acknowledged the select (and answered the reading).
  bool SelectToKeep(std::int32_t device, bool readNow);
  /// One fresh reading of `device`, which the controller has selected, asked twice at most; the
  /// first of a fresh read notes a linked member found away from where the unit believed it.
  /// \return whether a reading came.
  bool ReadSelected(std::int32_t device, bool first) QV_REQUIRES(CommMutex());
  /// Whether the last frame that made `device` travel still waits for its acknowledgement.
  bool AckPending(const Device& device) const;
  /// The move frame of a planned target to `device` (the one the controller has selected): the
  /// cache takes the target once the frame is written. -1: refused (the plan's reason) or not
  /// written; nothing changed.
  std::int32_t IssueMoveTo(std::int32_t device, const TargetPlan& plan) QV_REQUIRES(CommMutex());
  /// Whether `sent` (a place the device would go to) lies in its safe box; when it does not, the
  /// status says which axis and limit. Sends nothing.
  bool WithinLimits(std::int32_t device, Vec3 sent) const;
  /// The references of one device, member or not.
  void CaptureLinkReferencesOf(std::int32_t device) QV_REQUIRES(CommMutex());
  /// Every position kept of `device` from the step sizes `oldXY`/`oldZ` into its present ones.
  void InNewUnits(Device& device, double oldXY, double oldZ) QV_REQUIRES(CommMutex());
  /// Whether the action `letter` may go to `device` with its box: home only to an origin inside
  /// it, centre and work position to no device that has one (the status says why not).
  bool ActionAllowed(std::uint8_t letter, std::int32_t device);
  /// A reading of `device` outside its box: the first of each stay outside is logged and posted
  /// as a notice; nothing is stopped or moved (a hand is free).
  void JudgeAgainstLimits(std::int32_t device, Vec3 reading) QV_REQUIRES(CommMutex());
  /// A hand move of `leader` that no linked device was sent: logged when the safe boxes kept it
  /// back, and posted as a notice. `why` names the linked device that kept it back: kOutsideLimits
  /// (port, device, axis and side, coordinate, limit) or kFollowerRefused (port, device, and the
  /// StatusCode of why its move could not be sent).
  void NoteHandMoveHeld(std::int32_t leader, const CallStatus& why) QV_REQUIRES(CommMutex());
  /// A hand move of `leader` passed on: the followers `moved` were sent their moves, those that
  /// `stayed` were not (bits as in the notice; the paired unit's on `partner`).
  void NoteHandMovePassedOn(std::int32_t leader, std::int32_t moved, std::int32_t stayed,
                            const ControllerUnit* partner);
  /// Posts `notice` with its time, this unit's handle and port. Any thread.
  void PostNotice(Notice notice);

  // --- the linked dispatch and the motion rules (coordination/) -------------------------------
  /// The move dispatch: `order` moves the leader (and, with linking, the linked devices), or
  /// passes a hand move on. `linked`: the caller holds the registry mutex because it found
  /// linking on; `partner` is then the partner it read under that mutex (or none), and is
  /// ignored otherwise. \return 0; -1 when the order was a command and the leader's own move
  /// was refused (not sent). A linked dispatch whose partner's line stays busy sends nothing and
  /// answers -1 (the status says so).
  std::int32_t PropagateLinkedMove(const MoveOrder& order, ControllerUnit* partner, bool linked)
      QV_REQUIRES(CommMutex(), RegistryMutex());
  /// Whether a commanded move of `device` reaches that device: it is the active one, or linking
  /// applies, the leader moves after its followers and at least one follower will move (the
  /// dispatch then selects the leader before it moves it).
  bool DispatchReaches(std::int32_t device, bool towardsSmallerX, ControllerUnit* partner,
                       bool linked) QV_REQUIRES(RegistryMutex());
  /// The status of a linked command whose followers moved and whose leader did not (`why`).
  void NoteLeaderStayed(std::int32_t leader, std::int32_t movedMask, StatusCode why);
  /// Step 8 of the update: what the reading of `device` said. \return true when a rule ended
  /// the update there.
  bool RunMotionRules(std::int32_t device, const ReadingNews& news, bool linked)
      QV_REQUIRES(CommMutex());
  /// No hand move seen on this unit so far is passed on (a stop, a controller that came back).
  void ForgetHandMoves();
  /// The rules of a linked unit, which may reach into the partner.
  bool RunLinkedRules(std::int32_t device, bool moved) QV_REQUIRES(CommMutex(), RegistryMutex());
  /// The diagonal correction of the active device's reading, sent at once; `sent` (when given)
  /// says whether a correction went out. \return 0, or -1 when the line would leave the travel
  /// range or the correction could not be sent (nothing may follow).
  std::int32_t CorrectOntoLine(bool* sent = nullptr) QV_REQUIRES(CommMutex());
  /// Passes a hand move on, once at rest. \return 0, or -1 when the partner's line stayed busy
  /// (nothing sent; the caller keeps the movement pending).
  std::int32_t PassOnHandMove(std::int32_t device, ControllerUnit* partner)
      QV_REQUIRES(CommMutex(), RegistryMutex());
  /// Puts `device`'s cached position on its diagonal line (0: the active device).
  /// \return 1 when it changed a coordinate of that position, 0 when there was nothing to
  /// correct, -1 when the line would leave the travel range (nothing changed; status noted).
  std::int32_t ApplyDiagonalProjection(std::int32_t device = 0) QV_REQUIRES(CommMutex());
  /// What a partner may change on this unit, under the registry mutex (the token says so): the
  /// hand move it passed on for this unit is done with; the references it took for this unit
  /// are in.
  void HandMovePassedOn(RegistryHeld held);
  void ReferencesTaken(RegistryHeld held);
  /// The references of this unit and, under its own line, of `partner` (none: this unit only):
  /// both or neither. \return false when the partner's line stayed busy (neither; left due).
  bool CaptureWithPartner(ControllerUnit* partner) QV_REQUIRES(CommMutex(), RegistryMutex());
  /// Whether a capture is due on this unit or on its linked `partner`.
  bool CaptureDueWith(const ControllerUnit* partner) const;
  /// CaptureWithPartner when a capture is due on this unit or on `partner`.
  void TakeDueReferences(ControllerUnit* partner) QV_REQUIRES(CommMutex(), RegistryMutex());

  Line line_;
  Poller poller_;
  LinkGroup linking_;
  DeviceSet devices_;
  Mutex noRegistry_;  // never created: stands for the registry mutex of a unit outside one

  // What the unit saw on its own, for the host to take (PostNotice, TakeNotice).
  NoticeQueue notices_;
  // The emergency stops under way (a host may send one from several threads): while any is, a
  // propagation under way sends nothing more. The stops' threads count it up and down;
  // propagations read it.
  std::atomic<std::int32_t> interruptRequested_{0};
  // Stops that reached the wire since the unit opened: a command that waits for a travel of its
  // own (the work position's home) ends its wait when one did. Written by the stops' threads.
  std::atomic<std::uint32_t> stopsSent_{0};
  std::atomic<double> firmwareVersion_{0.0};    // MATLAB (Identify)
  // Whether the controller answers its position queries: poller and MATLAB.
  enum class Answering : std::int32_t { kClosed = -1, kSilent = 0, kYes = 1 };
  std::atomic<Answering> online_{Answering::kClosed};
  // When the controller last fell silent (platform::MonotonicSeconds). Both written by the one
  // writer of online_ at a time, under commMutex (SetAnswering).
  std::atomic<double> silentSince_{0.0};
  void SetAnswering(Answering answering);
  /// Whether the controller has not answered its position queries for `seconds` or more (a
  /// closed unit never answers).
  bool SilentFor(double seconds) const;
  /// Whether the controller answered any exchange (a reply, whole or not) within the last
  /// `seconds`: one counted silent that answers again is being identified again, or soon will be.
  bool AnsweredWithin(double seconds) const;
  std::atomic<bool> ready_{false};          // MATLAB (Identify)
  // A position query went unanswered since the controller was last identified: what it answers
  // next is identified again first (Reidentify). Under commMutex.
  std::atomic<bool> silent_{false};
  // A frame that makes travel went unacknowledged: the line's late-reply count it waits to see
  // pass (LateReplies() + 1 when it went out), 0 for none. A controller that restarted meanwhile
  // never sends it. Under commMutex.
  std::atomic<std::uint32_t> ackAwaited_{0};
  // When (LogClock) the query went out whose reply found a device at the target of a travel
  // whose acknowledgement is awaited; -1 for none. The controller sends that acknowledgement as
  // the travel ends, which may be just after the reading (within its last microstep): it is given
  // kArrivalAckS to come. Under commMutex.
  std::atomic<double> arrivedUnacked_{-1.0};
  std::atomic<std::int32_t> straightLine_{0};   // MATLAB
  std::atomic<std::int32_t> straightSpeed_{0};  // MATLAB
};

}  // namespace quaverton
