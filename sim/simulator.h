// A stand-in controller of up to four motorized devices that speaks the wire protocol on a pty.
//
// The simulator owns a pseudo-terminal: the module (or a test's raw client) opens the slave side
// as its serial port, and the simulator answers on the master side from a thread of its own that
// blocks on the pty (no polling loop while idle). It is a test fixture and a program
// (quaverton-sim); it is not part of the MEX module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quaverton::sim {

struct Counts {
  std::uint32_t x = 0, y = 0, z = 0;
  bool operator==(const Counts& o) const { return x == o.x && y == o.y && z == o.z; }
};

/// "{160000, 160000, 80000}": how a test failure shows a position.
void PrintTo(const Counts& counts, std::ostream* os);

struct SimConfig {
  std::uint8_t firmwareMajor = 3;  // 3.30 by default; below 2 answers as the old generation
  std::uint8_t firmwareMinor = 0x30;
  bool connected[4] = {true, true, false, false};
  int activeDevice = 1;                                  // 1 to 4
  // Start positions are reported as given, even past 400000 (moves are held to 0..400000).
  Counts position[4] = {{160000, 160000, 80000}, {160000, 160000, 80000},
                        {160000, 160000, 80000}, {160000, 160000, 80000}};
  double speedUmPerS = 3000.0;     // travel speed of every axis, µm/s
  double umPerStep = 0.0625;       // to turn the speed into microsteps per second
  bool ackAtEnd = true;            // M/H/Y/N acknowledged when the move ends (false: at once)
  int actionStartDelayMs = 0;      // H, Y and N start travelling this long after their frame
                                   // (the device stands still meanwhile; M is not delayed)
  Counts home = {0, 0, 0};
  Counts work = {200000, 200000, 100000};
  Counts centre = {200000, 200000, 200000};
  double straightPacketIntervalMs = 100.0;  // 12-byte packets during a straight move
  int frameGapMs = 1000;  // a frame whose next byte is this late is recorded incomplete and
                          // dropped (0: wait for the rest for ever)
  std::size_t maxRecords = 20000;  // frames and replies kept each (about 20 minutes of polling,
                                   // some 4 MB); the oldest go first (0: keep all)
};

/// One frame as the simulator received it, or one reply as it sent it.
struct Record {
  std::vector<std::uint8_t> bytes;
  double firstByteTime = 0.0;  // seconds on the simulator's monotonic clock
  double lastByteTime = 0.0;
  std::vector<double> byteTimes;  // arrival (or send) time of every byte
  bool complete = true;  // false: a frame cut short by a pause longer than frameGapMs
};

/// "4D E8 03 00 00" for printing records.
std::string ToHex(const std::vector<std::uint8_t>& bytes);

/// Faults; each is off by default and independent of the others.
struct Faults {
  bool silent = false;             // answers nothing at all
  std::uint8_t silentLetter = 0;   // answers nothing to this letter (0: none)
  int truncateBy = 0;              // replies this many bytes short (at least 0 bytes left)
  int extraBytes = 0;              // replies this many bytes too long (0xEE filler)
  std::vector<std::uint8_t> garbage;  // sent once, before the next reply
  int delayMs = 0;                 // every reply sent this late
  bool uCountZero = false;         // U reply with device count 0
  bool kActiveZero = false;        // K reply with active device 0
  int byteGapMs = 0;               // every reply sent one byte at a time, this far apart, so
                                   // that it arrives in several bursts (0: all at once)
  int framesLeft = 0;              // > 0: the faults above hold for this many more frames
                                   // received, then all end (0: until changed)
};

class Simulator {
 public:
  explicit Simulator(const SimConfig& config = SimConfig());
  ~Simulator();  // stops the thread, closes the pty, removes the link
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  /// Creates the pty and starts answering. \return false when no pty could be made.
  bool Start();
  void Stop();
  /// The slave path of the pty ("/dev/pts/7").
  std::string SlavePath() const;
  /// Links dir/COM<n> to the slave (replacing an old link); kept current across DropLine.
  bool LinkAs(const std::string& dir, int comNumber);

  // Control channel.
  void TurnKnob(int device, std::int64_t dx, std::int64_t dy, std::int64_t dz);  // a hand move
  void SetFaults(const Faults& faults);
  Faults GetFaults() const;
  void DropLine();     // the cable pulled: the pty goes away, the link dangles
  void RestoreLine();  // plugged in again: a new pty, the link points at it
  bool LineUp() const;  // false between DropLine and RestoreLine
  /// A power cycle. At once every move ends unacknowledged and every reply not yet sent is lost;
  /// for `silentMs` the controller is off: it takes in frames (they are recorded) but acts on
  /// none and answers nothing, and the knob does nothing. Then it answers as a controller that
  /// has just started: every device at its configured start position, the configured device
  /// active. `connected` (four flags, devices 1 to 4), when given, is the set of devices plugged
  /// in from now on. Faults, the line and the records stay as they are.
  void Restart(int silentMs, const bool* connected = nullptr);
  bool PoweredOn() const;  // false while a restart keeps the controller off

  // State.
  Counts Position(int device) const;  // where the device is now (moves interpolate)
  bool Moving(int device) const;  // also while an action waits out its start delay
  int ActiveDevice() const;
  bool Connected(int device) const;  // plugged in (as configured, or as the last restart said)
  std::vector<Record> Frames() const;   // every frame received, in order
  std::vector<Record> Replies() const;  // every reply sent, in order
  void ClearRecords();
  /// Waits until at least `count` frames have arrived or `timeoutMs` passed. \return frames seen
  /// (the frames kept: at most maxRecords).
  std::size_t WaitForFrames(std::size_t count, int timeoutMs) const;
  static double Now();  // the clock of the records

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quaverton::sim
