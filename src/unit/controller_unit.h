// One controller on one COM port: the unit record and the operations of every subsystem on it.
//
// The record's fields stand in the order of the unit record. The operations are implemented by
// subsystem, one source file each:
//   unit/lifecycle.cpp         Open, Identify, Close, destruction, the four unit queries
//   unit/transaction.cpp       Transact, SendFrame, ReceiveReply, DecodeReply, straight moves
//   unit/serial_log.cpp        the serial log lines (with unit/serial_log.h, the shared stream)
//   unit/poller.cpp            PollerLoop, PausePoller, ResumePoller, TransactLocked, mutexes
//   motion/readout.cpp         UpdateCurrentPosition, Get*Position, DeviceToReal, RotateAboutZ
//   motion/moves.cpp           Set*Position, RealToDevice, IssueMove, SetCurrentDevice, actions
//   motion/device_settings.cpp SetDeviceType, SetStraightLine
//   coordination/move_dispatch.cpp  PropagateLinkedMove
//   coordination/motion_rules.cpp   RunMotionRules, the motion rules of the update
//   coordination/linking.cpp        SetLinkXY, SetLinkZ
//   coordination/diagonal.cpp       SetDiagonalMode, ApplyDiagonalProjection
//   coordination/calibration.cpp    device angles, calibration points and the angle computation
//
// Threads: MATLAB's thread runs every command; the unit's poller thread runs PollerLoop. Fields
// that both threads touch outside the exclusive access of poller.cpp are atomics; each says who
// writes it. Device numbers are 1 to 4 wherever an operation takes one; every per-device array
// is indexed by device number minus 1, and operations refuse other numbers before any index.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "motion/measured_position.h"
#include "platform/platform.h"
#include "serial/serial_port.h"
#include "unit/result_codes.h"

namespace quaverton {

class SerialLog;

/// The module-wide sleep of every poller between cycles, in ms (64 when the module is loaded).
/// Every unit's poller reads and rewrites it.
extern std::atomic<std::int32_t> pollIntervalMs;

/// A movement seen by a poll that waits to be passed on: one bit per unit handle (bit 0 for a
/// unit outside a registry). A poll that sees a device move sets the bits of its own unit and of
/// its dual partner; the resting poll of a linked master whose bit is set passes the movement on
/// and clears its own bit and its partner's. So a hand move on the second unit of a pair is
/// passed on by the master, and two units that are not paired never take each other's.
extern std::atomic<std::uint32_t> linkMovePending;
/// The bit of linkMovePending for a unit handle.
constexpr std::uint32_t PendingBit(std::int32_t slot) {
  return slot >= 0 && slot < 32 ? std::uint32_t{1} << slot : 0u;
}

/// The mode of a device's diagonal mode, kept beside its text so that the poller never reads the
/// text while MATLAB's thread rewrites it.
enum DiagonalModeCode : std::int32_t {
  kDiagonalOff = 0,    // "Off"
  kDiagonalXZ = 1,     // "X-Z": Z follows X
  kDiagonalYZ = 2,     // "Y-Z": Z follows Y
  kDiagonalXY = 3,     // "X-Y": Y follows X
  kDiagonalOther = 4,  // any other text: on, but nothing is corrected
};

/// Seconds since the process started, from a monotonic wall clock: the time base of the serial
/// log's time stamps and of the receive budgets.
double LogClock();

class ControllerUnit {
 public:
  static constexpr std::uint32_t kBaudRate = 128000;
  static constexpr int kReplyCapacity = 256;  // reply bytes; the buffer holds one more for a zero

  // Construction opens the serial log and writes its header; it sends nothing and opens no port.
  ControllerUnit();
  // Runs Close (which stops and joins the poller), then releases the texts and the port.
  ~ControllerUnit();
  // A unit owns a port, a thread and kernel objects that must have exactly one owner.
  ControllerUnit(const ControllerUnit&) = delete;
  ControllerUnit& operator=(const ControllerUnit&) = delete;

  // --- lifecycle and identification (unit/lifecycle.cpp) -------------------------------------
  /// \return 0, the OS error code of the port open, or -1 when identification failed.
  std::int32_t Open(std::int32_t portNumber);
  /// \return 0, or -1 when no controller answers properly. MATLAB thread, before the poller.
  std::int32_t Identify();
  /// Stops and joins the poller, marks the unit offline, closes port, mutex and log. \return 0.
  std::int32_t Close();
  /// Asks a running poller to stop without waiting for it (teardown of several units).
  void RequestPollerStop();
  /// Asks the poller to stop, waits for it and joins its thread. Safe to run again.
  void StopPoller();
  std::int32_t GetCurrentDevice() const;
  std::int32_t GetVersion() const;  // firmwareVersion x 100, truncated
  std::int32_t GetDeviceStatus() const;  // online
  std::int32_t GetDeviceMask(std::int32_t mask[4]) const;  // \return 0

  // --- command transaction (unit/transaction.cpp) --------------------------------------------
  /// One frame out, its reply in, decoded into `result` (entries cleared first), then 60 ms pause.
  /// No lock: the caller holds the unit's exclusive access. \return reply bytes received.
  std::int32_t Transact(std::uint8_t letter, const std::int32_t* operands, std::uint32_t operandCount,
                        std::int32_t* result, std::uint32_t resultCount);
  void SendFrame(const std::uint8_t* frame, std::int32_t count);
  void ReceiveReply(std::uint8_t* buffer, std::int32_t capacity, std::int32_t expected,
                    std::int32_t* received, std::int32_t timeLimitMs);
  void DecodeReply(const std::uint8_t* frame, const std::uint8_t* reply, std::int32_t received,
                   std::int32_t* result, std::uint32_t resultCount) const;

  // --- serial log lines (unit/serial_log.cpp) -------------------------------------------------
  void OpenLog();   // construction: open (or share) the log, set logStartTime/logEnabled, header
  void CloseLog();  // close: give up this unit's share of the log
  bool Logging() const;  // logEnabled non-zero and logFile open
  void LogFrameLine(const std::uint8_t* frame, std::int32_t count);  // "#%d: %.3f > ..."
  void LogReplyLine(const std::uint8_t* reply, std::int32_t count);  // "#%d: %.3f < ..."
  void LogText(const char* text);  // a whole line as given ("$ Timeout\n", "X=... \n")
  void LogFlush();

  // --- exclusive access and poller (unit/poller.cpp) ------------------------------------------
  static unsigned PollerThreadEntry(void* unit);  // never lets an exception out
  std::int32_t PollerLoop();
  /// \return true when the poller is parked; false when there is no poller (give up, -1).
  bool PausePoller();
  void ResumePoller();
  std::int32_t TransactLocked(std::uint8_t letter, const std::int32_t* operands,
                              std::uint32_t operandCount, std::int32_t* result,
                              std::uint32_t resultCount);
  void WaitCommMutex();
  /// The line of this unit for another unit's operation (PartnerHold): taken without ever
  /// blocking on it, retried every millisecond while this unit's poller or command holds it.
  void WaitCommMutexAsPartner();
  void ReleaseCommMutex();
  void WaitRegistryMutex();
  void ReleaseRegistryMutex();

  // --- position readout and frames (motion/readout.cpp) ---------------------------------------
  /// `linked`: the caller holds the registry mutex because it found linking on (one read of
  /// linkActive); the motion rules act on this decision, never on a fresh read.
  /// \return currentDevice after the update, or -1 when no valid device number was read.
  std::int32_t UpdateCurrentPosition(bool linked);
  /// The MATLAB command: the update under commMutex (and registryMutex while linking).
  std::int32_t UpdateCurrentPositionCommand();
  std::int32_t GetCurrentPosition(std::int32_t device, double out[3]) const;  // -1 for a bad device
  std::int32_t GetRealPosition(std::int32_t device, double out[3]) const;
  void DeviceToReal(std::int32_t device);
  struct Triple { double x, y, z; };
  static Triple RotateAboutZ(double angleDeg, double x, double y, double z);

  // --- moves and action commands (motion/moves.cpp) -------------------------------------------
  std::int32_t SetCurrentPosition(std::int32_t device, double x, double y, double z);
  std::int32_t SetRealPosition(std::int32_t device, double x, double y, double z);
  std::int32_t RealToDevice(std::int32_t device, bool force);
  std::int32_t IssueMove(std::int32_t device);  // 0: the active device; -1: refused, nothing sent
  /// True when IssueMove would send the device's cached position (usable step sizes, finite
  /// coordinates, counts within the travel limit). Sends nothing, changes nothing.
  bool MoveAcceptable(std::int32_t device) const;
  void CaptureLinkReferences();
  /// The references of one device, member or not: where it stands now, in both frames.
  void CaptureLinkReferencesOf(std::int32_t device);
  std::int32_t SetCurrentDevice(std::int32_t device);
  std::int32_t CommandHome();       // 'H'
  std::int32_t CommandCenter();     // 'N'
  std::int32_t CommandInterrupt();  // 0x03
  std::int32_t CommandLetter(std::uint8_t letter);  // TransactLocked with one letter, no operands

  // --- device settings (motion/device_settings.cpp) -------------------------------------------
  std::int32_t SetDeviceType(std::int32_t device, std::int32_t handedness, std::int32_t type,
                             double factorXY, double factorZ);
  std::int32_t SetStraightLine(std::int32_t flag, std::int32_t speed);

  // --- move dispatch and motion rules (coordination/) -----------------------------------------
  /// The move dispatch: moves the active device (and, with linking, the linked devices).
  /// `linked`: the caller holds the registry mutex because it found linking on; `partner` is
  /// then the partner it read under that mutex (or none), and is ignored otherwise.
  /// \return 0; -1 when `moveLeader` was set and the leader's own move was refused (not sent).
  std::int32_t PropagateLinkedMove(std::int32_t leader, bool moveLeader, std::int32_t decreasingX,
                                   ControllerUnit* partner, bool linked);
  /// Whether a commanded move of `device` reaches that device: it is the active one, or linking
  /// applies, the leader moves after its followers and at least one follower will move (the
  /// dispatch then selects the leader before it moves it).
  bool DispatchReaches(std::int32_t device, std::int32_t decreasingX, ControllerUnit* partner,
                       bool linked);
  /// Step 8 of the update. \return true when a rule ended the update there.
  bool RunMotionRules(std::int32_t device, bool moved, bool linked);
  /// Selects `device` on the controller ('I'); the reply is not used.
  void SelectDevice(std::int32_t device);

  // --- linking and diagonal mode (coordination/) ----------------------------------------------
  /// The dual partner (none: nullptr) and its handle, together. MATLAB thread (the registry).
  void SetPartner(ControllerUnit* partner);
  std::int32_t SetLinkXY(std::int32_t mask);
  std::int32_t SetLinkZ(std::int32_t flag);
  /// Mode text and angle for the active device. \return 0, or -1 for an angle that is not finite
  /// or no active device (nothing changes).
  std::int32_t SetDiagonalMode(const char* mode, double angle);
  /// Puts `device`'s cached position on its diagonal line (0: the active device).
  /// \return 1 when it changed a coordinate of that position, else 0.
  std::int32_t ApplyDiagonalProjection(std::int32_t device = 0);

  // --- device angles and calibration (coordination/calibration.cpp) ---------------------------
  std::int32_t GetDeviceAngle(std::int32_t device, double* angle) const;  // -1: no device
  /// \return 0, or -1 for no device or an angle that is not finite (nothing changes).
  std::int32_t SetDeviceAngle(std::int32_t device, double angle);
  /// Stores every device's last known position as point 1 to 3. \return 0, or -1 for another
  /// point number (nothing changes).
  std::int32_t CalibrateSet(std::int32_t point);
  /// Drives the connected devices to their positions of the point. \return 0 (also for a point
  /// below 1 or one not stored for every connected device: nothing is sent), -1 above 3.
  std::int32_t CalibrateGoto(std::int32_t point);
  /// The angles of the participating devices from points 1 and 2. \return 0.
  std::int32_t CalibrateCalc();
  std::int32_t CalibrateClear();  // \return 0

  // =============================================================================================
  // The record. Atomic fields: "poller" / "MATLAB" name the writing thread(s).
  platform::MutexHandle commMutex = nullptr;      // 1  owned; Open creates, Close closes
  platform::MutexHandle registryMutex = nullptr;  // 2  borrowed from the UnitRegistry
  char portName[32] = {};                         // 3  "COM%d"
  std::int32_t portNumber = 0;                    // 4
  std::uint32_t baudRate = kBaudRate;             // 5
  SerialPort port;                                // 6  owned
  std::int32_t slot = 0;                          // 7  handle given by the registry
  std::atomic<ControllerUnit*> partnerUnit{nullptr};  // 8 borrowed; MATLAB writes, pollers read
                                                      //   it under the registry mutex
  std::atomic<std::int32_t> partnerSlot{-1};  //    its handle, readable without that mutex
  std::atomic<std::uint8_t> isDualMaster{1};      // 9
  std::atomic<std::int32_t> lastMovedDevice{-1};  // 10
  std::atomic<std::uint8_t> ready{0};             // 11 MATLAB (Identify)
  std::atomic<double> posX[4], posY[4], posZ[4];  // 12 poller and MATLAB, under exclusive access
  std::atomic<double> straightSnapX[4], straightSnapY[4], straightSnapZ[4];  // 13
  std::atomic<double> prevPosX[4], prevPosY[4], prevPosZ[4];  // 14 under commMutex
  std::atomic<double> realX[4], realY[4], realZ[4];  // 15
  std::atomic<double> linkSeenX[4], linkSeenY[4], linkSeenZ[4];  // 16 under commMutex
  std::atomic<double> stepXY[4], stepZ[4];        // 17 µm per microstep
  std::atomic<std::int32_t> currentDevice{0};     // 18 poller and MATLAB
  std::atomic<std::int32_t> deviceConnected[4];   // 19 MATLAB (Identify)
  std::string diagonalMode[4];                    // 20 MATLAB only; the poller reads the code
  std::atomic<std::int32_t> diagonalModeCode[4];  //    DiagonalModeCode of the text
  std::atomic<double> diagonalAngle[4];           // 21 degrees
  std::atomic<double> diagonalOrigin[4][3];       // 22
  std::atomic<double> linkRefPos[4][3];           // 23
  std::atomic<double> linkRefReal[4][3];          // 24
  std::atomic<std::uint8_t> diagonalOn[4];        // 25
  std::atomic<double> calibPoint[3][4][3];        // 26
  std::atomic<std::int32_t> calibValid[4];        // 27
  std::atomic<std::int32_t> linkZ{0};             // 28
  std::atomic<double> deviceAngle[4];             // 29 degrees
  std::atomic<std::int32_t> invertX[4];           // 30
  std::atomic<std::int32_t> linkMember[4];        // 31
  std::atomic<std::int32_t> linkActive{0};        // 32
  SerialLog* logFile = nullptr;                   // 33 a share of the process's one log stream
  std::atomic<double> firmwareVersion{0.0};       // 34 MATLAB (Identify)
  std::atomic<std::int32_t> logEnabled{0};        // 35 set at construction; 0 during a drain
  double logStartTime = 0.0;                      // 36 seconds (LogClock)
  std::atomic<double> lastIoTime{0.0};            // 37 seconds (LogClock)
  platform::ThreadHandle pollThread = nullptr;    // 38 owned; joined by Close
  std::uint32_t pollThreadId = 0;                 // 39
  std::atomic<std::int32_t> pollerState{0};       // 40 0 not running/ended, 1 running, -1 stop
  std::atomic<std::int32_t> pauseRequest{-1};     // 41 MATLAB raises, poller start-up clears
  std::atomic<std::int32_t> pollerIdle{-1};       // 42 poller: 1 while parked
  std::atomic<std::int32_t> pollerStop{-1};       // 43 -1 until the poller runs
  std::atomic<std::int32_t> online{-1};           // 44 poller and MATLAB
  std::atomic<std::int32_t> straightLine{0};      // 45 MATLAB
  std::atomic<std::int32_t> straightSpeed{0};     // 46 MATLAB
  std::atomic<std::int32_t> straightMoveActive{0};  // 47 whichever thread runs the transaction

  // Beside the record: the latest position the controller reported for each device, never a
  // target (motion/measured_position.h). Written by the update, reset by Open.
  MeasuredPositions measured;
};

}  // namespace quaverton
