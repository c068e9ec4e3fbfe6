// quaverton-sim: a simulated controller on a pty, linked as DIR/COMn, driven from standard input.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "simulator.h"

namespace {

using quaverton::sim::Counts;
using quaverton::sim::Faults;
using quaverton::sim::Record;
using quaverton::sim::SimConfig;
using quaverton::sim::Simulator;

// The handler takes no user data, so both ends of its pipe are globals: OnSignal writes to [1] and
// the loop in main polls [0]. They hold -1 until main makes the pipe, which it must do before it
// installs OnSignal.
int gSignalPipe[2] = {-1, -1};

extern "C" void OnSignal(int) {
  // Only async-signal-safe work here: the main loop sees the byte and shuts down.
  char c = 1;
  ssize_t n = ::write(gSignalPipe[1], &c, 1);
  (void)n;
}

const char* kHelp = R"(usage: quaverton-sim --com N [options]

A simulated serial-line controller of up to four motorized devices. It makes a pty, links
DIR/COMN to the pty's slave, prints "ready COMN <pty path>" and answers the controller protocol
until its standard input closes or it gets SIGTERM, SIGINT or SIGHUP; then it removes the
link (unless another simulator has taken it over).

Options (counts are microsteps, 0 to 400000):
  --port-dir DIR        folder of the link (default: $QUAVERTON_PORT_DIR, else
                        $HOME/.quaverton/ports); made when missing
  --com N               port number, 1 to 255: the link is DIR/COMN (required)
  --firmware M.mm       firmware version as major.minor in hex digits, as the controller
                        reports it (default 3.30); below 2.00 answers as the old generation
                        (13-byte C, one-byte I, no U or K); from 3.00 with O, S and F
  --fw-major N          major version byte (decimal, or hex with 0x)
  --fw-minor N          minor version byte (default 0x30)
  --devices LIST        connected devices, e.g. 1,2 (default 1,2); "none" for none
  --active N            active device, 1 to 4 (default 1)
  --pos DEV:X,Y,Z       position of a device (default 160000,160000,80000 for all);
                        may be given once per device
  --speed UM_PER_S      travel speed of every axis (default 3000)
  --um-per-step UM      step size that turns the speed into microsteps (default 0.0625)
  --ack-immediate       acknowledge M, H, Y and N at once instead of at the end of the move
  --action-delay MS     H, Y and N set off MS ms after their frame (default 0); the
                        acknowledgement still comes at the end, or at once with --ack-immediate
  --home X,Y,Z          target of H (default 0,0,0)
  --work X,Y,Z          target of Y (default 200000,200000,100000)
  --centre X,Y,Z        target of N (default 200000,200000,200000)
  --packet-interval MS  interval of the 12-byte packets of a straight move (default 100)
  --frame-gap MS        a frame whose next byte is this late is dropped (default 1000; 0: never)
  --help                this text

Commands on standard input, one a line; each answers with its output and a line "ok", or
with one line "error: ...":
  knob [DEV] DX DY DZ   turn the knob: move DEV (default: the active device) by the offsets
  silent on|off         answer nothing at all
  silent-letter L|off   answer nothing to letter L (a character, or a byte such as 0x03)
  truncate N            send every reply N bytes short (0: off)
  extra N               send every reply N bytes too long, filled with EE (0: off)
  garbage HH HH ...     send these bytes once, before the next reply
  delay MS              send every reply MS late (0: off)
  byte-gap MS           send replies one byte at a time, MS apart (0: all at once)
  u-zero on|off         U reply with device count 0
  k-zero on|off         K reply with active device 0
  for-frames N          the faults now on end after the next N frames (0: until changed)
  healthy               every fault off
  drop                  pull the cable: the pty goes away, the link leads nowhere
  restore               plug it in again: a new pty behind the same link
  restart MS [LIST]     power cycle: moves end, MS ms of silence, then every device at its
                        start position and the configured device active; LIST (e.g. 1,3 or
                        none) is the set of devices connected from then on
  state                 line, power, active device, devices (position, moving or idle),
                        faults
  frames                frames received: "frame FIRST LAST HEX" (seconds since start)
  replies               replies sent: "reply TIME HEX"
  now                   the clock of those times: "now TIME"
  clear                 forget the recorded frames and replies
  help                  this list
  quit                  end, as when standard input closes
)";

// Accepts a number only if the whole text is one and it lies in lo to hi; otherwise *out keeps its
// value. Base 0 lets the prefix choose the base: "48" and "0x30" both give 48, while "010" is
// octal and gives 8.
bool ParseInt(const std::string& s, long long lo, long long hi, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so a stale value would make a
  // good number look bad. The *end test refuses trailing text: "12ab" stops at 'a'.
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // Written as !(v > 0.0) so that "nan" is refused too, since every comparison with NaN is false.
  // The upper bound catches "inf" and overflow, which strtod returns as a huge value.
  if (*end != '\0' || !(v > 0.0) || v > 1e12) return false;
  *out = v;
  return true;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline yields no part after a final separator, so it is added here and the callers can refuse
  // the text: "1,2," becomes "1", "2" and "", and the empty part fails ParseInt.
  if (!s.empty() && s.back() == sep) parts.push_back("");
  return parts;
}

// "1,2" or "none" into four flags.
bool ParseDevices(const std::string& s, bool connected[4]) {
  // Filled locally and copied at the end, so that a bad list leaves the caller's set alone: "1,7"
  // fails at 7 although flag 0 is already set. The order does not matter, and a repeated device
  // just sets its flag again.
  bool flags[4] = {false, false, false, false};
  if (s != "none") {
    for (const std::string& d : Split(s, ',')) {
      long long n;
      if (!ParseInt(d, 1, 4, &n)) return false;
      flags[n - 1] = true;
    }
  }
  std::copy(flags, flags + 4, connected);
  return true;
}

// *out is written after all three numbers have parsed. "1,2" and "1,2,3," are refused by the part
// count, as they split into two and four parts.
bool ParseCounts(const std::string& s, Counts* out) {
  std::vector<std::string> p = Split(s, ',');
  long long v[3];
  if (p.size() != 3) return false;
  for (int i = 0; i < 3; ++i)
    if (!ParseInt(p[static_cast<std::size_t>(i)], 0, 400000, &v[i])) return false;
  *out = Counts{static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1]),
                static_cast<std::uint32_t>(v[2])};
  return true;
}

bool ParseHexByte(const std::string& s, std::uint8_t* out) {
  long long v;
  // The prefix makes ParseInt read bare digits as hex, so "30" is 0x30 and not 30. A sign does not
  // get through: "-5" becomes "0x-5", where parsing stops at the x.
  std::string t = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? s : "0x" + s;
  if (s.empty() || !ParseInt(t, 0, 255, &v)) return false;
  *out = static_cast<std::uint8_t>(v);
  return true;
}

// "3.30" -> major 3, minor 0x30: the digits as the controller's version text shows them.
bool ParseFirmware(const std::string& s, SimConfig* c) {
  std::vector<std::string> p = Split(s, '.');
  std::uint8_t major, minor;
  // At most two characters a part, which leaves no room for an 0x prefix with a digit. A single
  // minor digit is the low one: "3.3" gives minor 0x03, which the state command prints as 3.03.
  if (p.size() != 2 || p[0].empty() || p[1].empty() || p[0].size() > 2 || p[1].size() > 2 ||
      !ParseHexByte(p[0], &major) || !ParseHexByte(p[1], &minor))
    return false;
  c->firmwareMajor = major;
  c->firmwareMinor = minor;
  return true;
}

struct Options {
  SimConfig config;
  std::string portDir;
  // 0 means that --com was not given; ParseOptions accepts 1 and up, so no valid port number
  // collides with it.
  int com = 0;
};

// \return 0 to run, 1 after an error (message printed), 2 after --help.
int ParseOptions(int argc, char** argv, Options* o) {
  auto fail = [](const std::string& msg) {
    std::cerr << "quaverton-sim: " << msg << " (see --help)\n";
    return 1;
  };
  // Options take effect in the order given and a later one overrides an earlier one: --firmware
  // 3.30 followed by --fw-minor 0x10 ends as 3.10.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 2;
    }
    // An option without a value has to be handled above the lines that fetch one, or it would
    // swallow the argument after it.
    if (a == "--ack-immediate") {
      o->config.ackAtEnd = false;
      continue;
    }
    if (i + 1 >= argc) return fail("option " + a + " needs a value");
    std::string v = argv[++i];
    long long n;
    if (a == "--port-dir") {
      o->portDir = v;
    } else if (a == "--com") {
      if (!ParseInt(v, 1, 255, &n)) return fail("--com takes 1 to 255");
      o->com = static_cast<int>(n);
    } else if (a == "--firmware") {
      if (!ParseFirmware(v, &o->config)) return fail("--firmware takes major.minor, e.g. 3.30");
    } else if (a == "--fw-major" || a == "--fw-minor") {
      // Unlike --firmware, these read bare digits as decimal: --fw-minor 30 stores 0x1E, while the
      // 30 in --firmware 3.30 stores 0x30.
      if (!ParseInt(v, 0, 255, &n)) return fail(a + " takes 0 to 255");
      (a == "--fw-major" ? o->config.firmwareMajor : o->config.firmwareMinor) =
          static_cast<std::uint8_t>(n);
    } else if (a == "--devices") {
      if (!ParseDevices(v, o->config.connected)) return fail("--devices takes a list such as 1,2");
    } else if (a == "--active") {
      if (!ParseInt(v, 1, 4, &n)) return fail("--active takes 1 to 4");
      o->config.activeDevice = static_cast<int>(n);
    } else if (a == "--pos") {
      // The colon is tested before substr uses it, and n ends up holding the device number.
      // "2:100,200,300" splits into "2" and "100,200,300" and fills position[1].
      std::size_t colon = v.find(':');
      Counts c;
      if (colon == std::string::npos || !ParseInt(v.substr(0, colon), 1, 4, &n) ||
          !ParseCounts(v.substr(colon + 1), &c))
        return fail("--pos takes DEV:X,Y,Z with counts 0 to 400000");
      o->config.position[n - 1] = c;
    } else if (a == "--speed") {
      if (!ParseDouble(v, &o->config.speedUmPerS)) return fail("--speed takes µm/s above 0");
    } else if (a == "--um-per-step") {
      // The simulator divides the speed by this step size: 3000 µm/s at 0.0625 µm a step is 48000
      // microsteps per second, so a full travel of 400000 takes about 8.3 s. Both values must be
      // above 0 for that division to make sense.
      if (!ParseDouble(v, &o->config.umPerStep)) return fail("--um-per-step takes µm above 0");
    } else if (a == "--home" || a == "--work" || a == "--centre") {
      Counts& c = a == "--home"   ? o->config.home
                  : a == "--work" ? o->config.work
                                  : o->config.centre;
      if (!ParseCounts(v, &c)) return fail(a + " takes X,Y,Z with counts 0 to 400000");
    } else if (a == "--packet-interval") {
      if (!ParseDouble(v, &o->config.straightPacketIntervalMs))
        return fail("--packet-interval takes ms above 0");
    } else if (a == "--action-delay") {
      if (!ParseInt(v, 0, 3600000, &n)) return fail("--action-delay takes ms, 0 or more");
      o->config.actionStartDelayMs = static_cast<int>(n);
    } else if (a == "--frame-gap") {
      if (!ParseInt(v, 0, 3600000, &n)) return fail("--frame-gap takes ms, 0 or more");
      o->config.frameGapMs = static_cast<int>(n);
    } else {
      return fail("unknown option " + a);
    }
  }
  if (o->com == 0) return fail("--com is required");
  if (o->portDir.empty()) {
    const char* env = std::getenv("QUAVERTON_PORT_DIR");
    const char* home = std::getenv("HOME");
    // A variable that is set but empty counts as unset, so the search goes on to the next choice.
    if (env != nullptr && *env != '\0') {
      o->portDir = env;
    } else if (home != nullptr && *home != '\0') {
      o->portDir = std::string(home) + "/.quaverton/ports";
    } else {
      return fail("no --port-dir and neither QUAVERTON_PORT_DIR nor HOME is set");
    }
  }
  return 0;
}

// Turns one line of text into calls on the simulator and prints the answer. It keeps a reference
// to the simulator, which must therefore outlive it; main declares the simulator first, so it is
// destroyed last.
class Console {
 public:
  Console(Simulator& sim, const SimConfig& config, double t0)
      : sim_(sim), config_(config), t0_(t0) {}

  // \return false when the program should end.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    // A blank line gets no answer at all, so a driving program must not wait for an "ok" after
    // one.
    if (w.empty()) return true;
    std::string error;
    // Ends before the answer is printed: quit is not followed by "ok".
    if (w[0] == "quit" || w[0] == "exit") return false;
    if (!Dispatch(w, &error)) {
      std::cout << "error: " << error << "\n";
    } else {
      std::cout << "ok\n";
    }
    // Standard output is usually a pipe to the driving program and then buffered in blocks;
    // without the flush that program would wait for an answer still held here.
    std::cout.flush();
    return true;
  }

 private:
  bool OnOff(const std::vector<std::string>& w, bool* flag, std::string* error) {
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) {
      *error = w[0] + " takes on or off";
      return false;
    }
    *flag = w[1] == "on";
    return true;
  }

  // Copies the current faults, lets `set` change its field and hands the whole set back, because
  // SetFaults replaces everything. Starting from a fresh Faults instead would switch the other
  // faults off.
  template <typename Setter>
  bool Fault(Setter set) {
    Faults f = sim_.GetFaults();
    set(f);
    sim_.SetFaults(f);
    return true;
  }

  // Matches the first word and returns true when Run should print "ok"; on false, *error holds the
  // text for the error line. Commands with output print it here, so it comes before the "ok".
  // Arguments are checked before the simulator is touched, so a malformed command changes nothing.
  bool Dispatch(const std::vector<std::string>& w, std::string* error) {
    const std::string& c = w[0];
    long long n;
    bool flag;
    if (c == "help") {
      // The command list is the tail of kHelp, found by its heading. Keep that heading and this
      // search text the same: if find() fails, substr() throws out_of_range.
      std::string h = kHelp;
      std::cout << h.substr(h.find("Commands on standard input"));
      return true;
    }
    if (c == "knob") {
      std::vector<long long> v;
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (!ParseInt(w[i], -1000000000LL, 1000000000LL, &n)) break;
        v.push_back(n);
      }
      // The loop above stops at the first word that is no number, which leaves v short, so
      // comparing the sizes catches bad words. The count of numbers then decides the form: three
      // are offsets, four start with a device.
      if (v.size() + 1 != w.size() || (v.size() != 3 && v.size() != 4) ||
          (v.size() == 4 && (v[0] < 1 || v[0] > 4))) {
        *error = "knob takes [DEV] DX DY DZ";
        return false;
      }
      int device = v.size() == 4 ? static_cast<int>(v[0]) : sim_.ActiveDevice();
      // Index of the first offset: 0 for "knob 10 0 0", 1 for "knob 2 10 0 0", where v[0] is the
      // device.
      std::size_t k = v.size() - 3;
      sim_.TurnKnob(device, v[k], v[k + 1], v[k + 2]);
      return true;
    }
    if (c == "silent") {
      if (!OnOff(w, &flag, error)) return false;
      return Fault([&](Faults& f) { f.silent = flag; });
    }
    if (c == "u-zero") {
      if (!OnOff(w, &flag, error)) return false;
      return Fault([&](Faults& f) { f.uCountZero = flag; });
    }
    if (c == "k-zero") {
      if (!OnOff(w, &flag, error)) return false;
      return Fault([&](Faults& f) { f.kActiveZero = flag; });
    }
    if (c == "silent-letter") {
      std::uint8_t letter = 0;
      // One character is taken literally, so "5" means the character '5' (0x35) and the byte 5 has
      // to be written 0x05. For "off" the letter stays 0, which the simulator treats as no letter
      // silenced.
      bool byte = w.size() == 2 && w[1].rfind("0x", 0) == 0 && ParseHexByte(w[1], &letter);
      if (w.size() != 2 || !(w[1] == "off" || w[1].size() == 1 || byte)) {
        *error = "silent-letter takes a letter, a byte such as 0x03, or off";
        return false;
      }
      if (w[1].size() == 1) letter = static_cast<std::uint8_t>(w[1][0]);
      return Fault([&](Faults& f) { f.silentLetter = letter; });
    }
    // Faults that are plain int fields share one parser; the member pointer says which field a
    // command sets. A new one of this kind needs a row in the table. The limits keep the value
    // within int for the cast below.
    struct NumberFault {
      const char* name;
      int Faults::*field;
      long long limit;
    };
    static const NumberFault kNumberFaults[] = {
        {"truncate", &Faults::truncateBy, 1000},   {"extra", &Faults::extraBytes, 1000},
        {"delay", &Faults::delayMs, 3600000},      {"byte-gap", &Faults::byteGapMs, 3600000},
        {"for-frames", &Faults::framesLeft, 1000000000},
    };
    for (const NumberFault& nf : kNumberFaults) {
      if (c != nf.name) continue;
      if (w.size() != 2 || !ParseInt(w[1], 0, nf.limit, &n)) {
        *error = c + " takes a number, 0 or more";
        return false;
      }
      // for-frames is a countdown, not a fault in itself: the simulator lowers it after each frame
      // and resets all faults when it reaches 0. After "silent on" and "for-frames 3", three C
      // frames go unanswered and a fourth is answered.
      return Fault([&](Faults& f) { f.*nf.field = static_cast<int>(n); });
    }
    if (c == "garbage") {
      std::vector<std::uint8_t> bytes;
      for (std::size_t i = 1; i < w.size(); ++i) {
        std::uint8_t b;
        if (!ParseHexByte(w[i], &b)) {
          *error = "garbage takes hex bytes such as AA 55";
          return false;
        }
        bytes.push_back(b);
      }
      if (bytes.empty()) {
        *error = "garbage takes hex bytes such as AA 55";
        return false;
      }
      // Replaces any bytes still waiting. The simulator clears them once it has queued them ahead
      // of a reply, so they go out once.
      return Fault([&](Faults& f) { f.garbage = bytes; });
    }
    if (c == "healthy") {
      // A default Faults also drops garbage not yet sent and a running for-frames count.
      sim_.SetFaults(Faults());
      return true;
    }
    if (c == "drop") {
      sim_.DropLine();
      return true;
    }
    if (c == "restore") {
      sim_.RestoreLine();
      // RestoreLine returns nothing, so success is read from the line's state. If the line was up
      // already, nothing is renewed and the present path is printed.
      if (!sim_.LineUp()) {
        *error = "no new pty could be made";
        return false;
      }
      std::cout << "line " << sim_.SlavePath() << "\n";
      return true;
    }
    if (c == "restart") {
      // Filled only when a list is given. Without one, nullptr is passed below and the simulator
      // keeps the set of devices it has.
      bool connected[4];
      if (w.size() < 2 || w.size() > 3 || !ParseInt(w[1], 0, 3600000, &n) ||
          (w.size() == 3 && !ParseDevices(w[2], connected))) {
        *error = "restart takes MS and optionally a list of devices such as 1,3 or none";
        return false;
      }
      // Returns at once; the silence runs on in the simulator, and "state" shows power off until
      // it is over.
      sim_.Restart(static_cast<int>(n), w.size() == 3 ? connected : nullptr);
      return true;
    }
    if (c == "state") {
      PrintState();
      return true;
    }
    if (c == "frames" || c == "replies") {
      bool frames = c == "frames";
      // Frames() and Replies() return copies, so the printing holds no lock and records that
      // arrive meanwhile are not listed. Times are taken relative to t0_: a first byte 2.5 s after
      // the start prints as 2.500000.
      for (const Record& r : frames ? sim_.Frames() : sim_.Replies()) {
        char times[64];
        if (frames) {
          std::snprintf(times, sizeof times, "frame %.6f %.6f ", r.firstByteTime - t0_,
                        r.lastByteTime - t0_);
        } else {
          std::snprintf(times, sizeof times, "reply %.6f ", r.firstByteTime - t0_);
        }
        std::cout << times << quaverton::sim::ToHex(r.bytes)
                  << (r.complete ? "" : " (incomplete)") << "\n";
      }
      return true;
    }
    if (c == "now") {
      char line[64];
      std::snprintf(line, sizeof line, "now %.6f", Simulator::Now() - t0_);
      std::cout << line << "\n";
      return true;
    }
    if (c == "clear") {
      sim_.ClearRecords();
      return true;
    }
    *error = "unknown command " + c + " (try help)";
    return false;
  }

  void PrintState() {
    std::cout << "line " << (sim_.LineUp() ? "up " + sim_.SlavePath() : std::string("down"))
              << "\n";
    // The int casts matter, since a std::uint8_t would be printed as a character. The added "0"
    // keeps two minor digits, so minor 0x05 shows as 3.05. std::dec undoes the hex setting, which
    // would otherwise stay on std::cout and garble the numbers below.
    std::cout << "firmware " << std::hex << std::uppercase << int(config_.firmwareMajor) << "."
              << (config_.firmwareMinor < 16 ? "0" : "") << int(config_.firmwareMinor) << std::dec
              << "\n";
    std::cout << "power " << (sim_.PoweredOn() ? "on" : "off") << "\n";
    std::cout << "active " << sim_.ActiveDevice() << "\n";
    for (int d = 1; d <= 4; ++d) {
      Counts p = sim_.Position(d);
      std::cout << "device " << d << (sim_.Connected(d) ? " connected " : " absent ") << p.x
                << " " << p.y << " " << p.z << (sim_.Moving(d) ? " moving" : " idle") << "\n";
    }
    Faults f = sim_.GetFaults();
    // Collected in a stream of its own, so that an empty result can be told apart and printed as
    // "none".
    std::ostringstream faults;
    if (f.silent) faults << " silent";
    if (f.silentLetter)
      faults << " silent-letter=0x" << std::hex << int(f.silentLetter) << std::dec;
    if (f.truncateBy) faults << " truncate=" << f.truncateBy;
    if (f.extraBytes) faults << " extra=" << f.extraBytes;
    if (!f.garbage.empty()) faults << " garbage=" << f.garbage.size() << "B";
    if (f.delayMs) faults << " delay=" << f.delayMs;
    if (f.byteGapMs) faults << " byte-gap=" << f.byteGapMs;
    if (f.uCountZero) faults << " u-zero";
    if (f.kActiveZero) faults << " k-zero";
    if (f.framesLeft) faults << " for-frames=" << f.framesLeft;
    std::cout << "faults" << (faults.str().empty() ? " none" : faults.str()) << "\n";
  }

  Simulator& sim_;
  // The settings as they were at start, used for the firmware line. The set of connected devices
  // can change with restart, so that is asked from sim_ instead.
  SimConfig config_;
  double t0_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int parsed = ParseOptions(argc, argv, &options);
  // --help is a success to the shell, so its 2 becomes exit status 0.
  if (parsed != 0) return parsed == 2 ? 0 : 1;

  if (::pipe(gSignalPipe) != 0) {
    std::perror("quaverton-sim: pipe");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // A signal that arrives before the loop below runs is not lost: its byte waits in the pipe and
  // the first poll() returns at once.
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // the terminal went away: still remove the link
  signal(SIGPIPE, SIG_IGN);  // a reader of our output that went away must not kill us

  std::error_code ec;
  // The error_code overload does not throw. A failure is not reported here; it shows when LinkAs
  // cannot make the link in that folder.
  std::filesystem::create_directories(options.portDir, ec);
  const double t0 = Simulator::Now();  // before the pty exists, so no record lies before it
  Simulator sim(options.config);
  if (!sim.Start()) {
    std::cerr << "quaverton-sim: no pty could be made\n";
    return 1;
  }
  // Must follow Start(), which makes the pty: LinkAs fails while there is no slave path to point
  // at.
  if (!sim.LinkAs(options.portDir, options.com)) {
    std::cerr << "quaverton-sim: cannot link " << options.portDir << "/COM" << options.com << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  // Printed after the link exists, so a program that waits for this line can open the port as soon
  // as it reads it. std::endl flushes it out.
  std::cout << "ready COM" << options.com << " " << sim.SlavePath() << std::endl;

  Console console(sim, options.config, t0);
  std::string pending;
  for (bool running = true; running;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Tested before standard input, so a signal ends the program even when commands are waiting.
    // Handlers are not the only way out: closed input and quit also lead to the Stop() below.
    if (fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    char buf[4096];
    // Read directly rather than through std::cin, whose buffer could hold lines that poll() knows
    // nothing about. A hang-up also sets revents, and read() then returns what is left or 0.
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // standard input closed
    pending.append(buf, static_cast<std::size_t>(n));
    // One read may bring several commands or part of one: "state\nfra" runs "state" and keeps
    // "fra" until "mes\n" arrives. Once a command clears `running`, the lines after it are not
    // run.
    for (std::size_t nl; running && (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      running = console.Run(line);
    }
  }
  // Ends and joins the simulator's thread. The destructor calls Stop() again, which returns early
  // because nothing is running any more.
  sim.Stop();
  return 0;  // the simulator's destructor removes the link
}
