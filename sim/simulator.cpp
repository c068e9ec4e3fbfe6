// The controller simulator: pty ownership, frame parsing, replies, motion and faults.
//
// One thread per simulator blocks in poll() on the pty master and an eventfd. Everything it
// knows lives in Impl under one mutex; the control calls (knob, faults, line) take the mutex,
// change the state and wake the thread so that it recomputes its next deadline. While nothing
// moves and nothing is queued the thread sleeps without a time-out.
#include "simulator.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace quaverton::sim {
namespace {

constexpr std::uint32_t kMaxCount = 400000;   // travel limit of every axis, microsteps
constexpr std::uint8_t kFiller = 0x0D;        // last byte of C/U/K replies and the ack byte
constexpr std::uint8_t kInterrupt = 0x03;

void PutWord(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetWord(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint32_t Clamp(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, kMaxCount));
}

std::uint32_t Axis(const Counts& c, int a) { return a == 0 ? c.x : a == 1 ? c.y : c.z; }
void SetAxis(Counts& c, int a, std::uint32_t v) { (a == 0 ? c.x : a == 1 ? c.y : c.z) = v; }

bool ValidDevice(int device) { return device >= 1 && device <= 4; }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct Simulator::Impl {
  // One device's motion. A move is linear per axis from `from` at t0; a straight move brings
  // all axes in together, the others move each axis at full speed and stop it on arrival.
  struct Move {
    bool active = false;
    bool straight = false;
    bool ackPending = false;     // a command waits for its acknowledgement at the end
    std::uint8_t ackLetter = 0;  // for the per-letter silence fault
    Counts from, to;
    double t0 = 0.0;
    double duration = 0.0;       // until the last axis arrives, s
    double nextPacket = 0.0;     // straight moves: when the next position packet is due
  };
  struct Outgoing {
    double due;
    std::vector<std::uint8_t> bytes;
    bool continuation = false;  // more bytes of the reply before it (sent byte by byte)
  };

  SimConfig cfg;
  mutable std::mutex mu;
  mutable std::condition_variable framesCv;

  int masterFd = -1;
  int slaveFd = -1;  // held so that the master never sees a hang-up between the client's opens
  std::string slavePath;
  int wakeFd = -1;
  bool lineUp = false;
  bool masterBroken = false;  // a read failed: stop polling the master until the line is renewed
  std::thread thread;
  bool running = false;
  bool stopRequest = false;

  Counts rest[4];  // position of each device when no move is under way
  Move moves[4];
  int active = 1;
  Faults faults;
  std::deque<Record> frames, replies;  // the oldest go beyond cfg.maxRecords
  std::vector<Outgoing> outgoing;  // kept in due order
  bool lastChunkRecorded = false;  // the chunk sent last went into the last reply record

  Record partial;           // the frame being received
  std::size_t partialNeed = 0;
  double offUntil = 0.0;    // a restart keeps the controller off until then (Now() seconds)

  std::vector<std::string> links;  // dir/COMn paths pointing at the slave

  // Configured positions stand as given, even past the travel range, so that a test can make
  // the controller report any count; only moves are held to the range.
  explicit Impl(const SimConfig& c) : cfg(c) {
    for (int i = 0; i < 4; ++i) rest[i] = cfg.position[i];
    active = ValidDevice(c.activeDevice) ? c.activeDevice : 1;
    if (!(cfg.speedUmPerS > 0.0)) cfg.speedUmPerS = SimConfig().speedUmPerS;
    if (!(cfg.umPerStep > 0.0)) cfg.umPerStep = SimConfig().umPerStep;
    if (!(cfg.straightPacketIntervalMs > 0.0)) cfg.straightPacketIntervalMs = 100.0;
  }

  bool Off(double now) const { return now < offUntil; }
  bool Gen2() const { return cfg.firmwareMajor >= 2; }
  bool Gen3() const { return cfg.firmwareMajor >= 3; }
  double StepsPerS() const { return cfg.speedUmPerS / cfg.umPerStep; }

  // ---- pty -----------------------------------------------------------------------------------
  bool OpenPty() {
    int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return false;
    char name[128];
    if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
      ::close(m);
      return false;
    }
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
      ::close(m);
      return false;
    }
    // Raw from the start: until the client sets its line up, the default cooked mode would echo
    // frames back to us and translate bytes of binary replies.
    termios t{};
    if (::tcgetattr(s, &t) == 0) {
      ::cfmakeraw(&t);
      t.c_cc[VMIN] = 0;
      t.c_cc[VTIME] = 0;
      ::tcsetattr(s, TCSANOW, &t);
    }
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    masterFd = m;
    slaveFd = s;
    slavePath = name;
    lineUp = true;
    masterBroken = false;
    return true;
  }

  void ClosePty() {
    CloseFd(masterFd);
    CloseFd(slaveFd);
    lineUp = false;
    partial = Record();
    partialNeed = 0;
    outgoing.clear();
    lastChunkRecorded = false;
  }

  static bool PointLink(const std::string& link, const std::string& target) {
    // Replace atomically, so a client resolving the link never finds it missing.
    // The temporary name is unique per process and call: simulators of one test may race here.
    static std::atomic<unsigned> serial{0};
    std::string tmp = link + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(++serial);
    ::unlink(tmp.c_str());
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return false;
    if (::rename(tmp.c_str(), link.c_str()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
    return true;
  }

  void Wake() const {
    if (wakeFd < 0) return;
    std::uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;
  }

  // ---- motion --------------------------------------------------------------------------------
  Counts PositionAt(int i, double now) const {
    const Move& mv = moves[i];
    if (!mv.active) return rest[i];
    double elapsed = std::max(0.0, now - mv.t0);
    if (elapsed >= mv.duration) return mv.to;
    Counts p;
    double fraction = mv.duration > 0.0 ? elapsed / mv.duration : 1.0;
    double travelled = elapsed * StepsPerS();
    for (int a = 0; a < 3; ++a) {
      double from = Axis(mv.from, a), to = Axis(mv.to, a);
      double d = to - from;
      double v;
      if (mv.straight) {
        v = from + d * fraction;
      } else {
        v = from + std::copysign(std::min(std::fabs(d), travelled), d);
      }
      SetAxis(p, a, static_cast<std::uint32_t>(std::clamp(std::llround(v), 0LL, 0xFFFFFFFFLL)));
    }
    return p;
  }

  // Starts a move of device index i from where it is now; replaces (and silences) one under way.
  // The device stands where it is until `startAt` (an action's start delay), then travels.
  void StartMove(int i, const Counts& target, bool straight, double now, double startAt) {
    Counts from = PositionAt(i, now);
    Move mv;
    mv.active = true;
    mv.straight = straight;
    mv.from = from;
    mv.to = target;
    mv.t0 = startAt;
    std::int64_t longest = 0;
    for (int a = 0; a < 3; ++a) {
      longest = std::max<std::int64_t>(
          longest, std::llabs(static_cast<std::int64_t>(Axis(target, a)) - Axis(from, a)));
    }
    mv.duration = static_cast<double>(longest) / StepsPerS();
    mv.nextPacket = startAt + cfg.straightPacketIntervalMs / 1000.0;
    moves[i] = mv;
  }
  void StartMove(int i, const Counts& target, bool straight, double now) {
    StartMove(i, target, straight, now, now);
  }

  void StopMove(int i, double now) {
    if (!moves[i].active) return;
    rest[i] = PositionAt(i, now);
    moves[i] = Move();
  }

  std::vector<std::uint8_t> PositionPacket(const Counts& c) const {
    std::vector<std::uint8_t> out;
    PutWord(out, c.x);
    PutWord(out, c.y);
    PutWord(out, c.z);
    return out;
  }

  // Finishes moves whose time is up and sends the straight moves' packets that are due.
  void AdvanceMotion(double now) {
    for (int i = 0; i < 4; ++i) {
      Move& mv = moves[i];
      if (!mv.active) continue;
      double end = mv.t0 + mv.duration;
      if (mv.straight) {
        while (mv.nextPacket < end && mv.nextPacket <= now) {
          Reply('S', PositionPacket(PositionAt(i, mv.nextPacket)), now);
          mv.nextPacket += cfg.straightPacketIntervalMs / 1000.0;
        }
      }
      if (now >= end) {
        rest[i] = mv.to;
        Move done = mv;
        mv = Move();
        if (done.straight) Reply('S', PositionPacket(done.to), now);
        if (done.ackPending) Reply(done.ackLetter, {kFiller}, now);
      }
    }
  }

  // ---- replies -------------------------------------------------------------------------------
  // Queues a reply to `letter` with the faults applied; sent by the loop when due.
  void Reply(std::uint8_t letter, std::vector<std::uint8_t> bytes, double now) {
    if (faults.silent || (faults.silentLetter != 0 && faults.silentLetter == letter)) return;
    if (faults.truncateBy > 0) {
      auto cut = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(faults.truncateBy));
      bytes.resize(bytes.size() - cut);
    }
    if (faults.extraBytes > 0)
      bytes.insert(bytes.end(), static_cast<std::size_t>(faults.extraBytes), 0xEE);
    double due = now + std::max(0, faults.delayMs) / 1000.0;
    // One transmitter: a reply never overtakes one still trickling out byte by byte, and keeps
    // the gap after its last byte.
    const double gap = std::max(0, faults.byteGapMs) / 1000.0;
    if (!outgoing.empty()) due = std::max(due, outgoing.back().due + gap);
    if (!faults.garbage.empty()) {
      Enqueue(due, faults.garbage, false);
      faults.garbage.clear();
    }
    if (bytes.empty()) return;
    if (faults.byteGapMs <= 0 || bytes.size() == 1) {
      Enqueue(due, std::move(bytes), false);
      return;
    }
    for (std::size_t k = 0; k < bytes.size(); ++k)
      Enqueue(due + static_cast<double>(k) * gap, {bytes[k]}, k > 0);
  }

  void Enqueue(double due, std::vector<std::uint8_t> bytes, bool continuation) {
    auto at = std::upper_bound(outgoing.begin(), outgoing.end(), due,
                               [](double d, const Outgoing& o) { return d < o.due; });
    outgoing.insert(at, Outgoing{due, std::move(bytes), continuation});
  }

  void FlushDue(double now) {
    while (!outgoing.empty() && outgoing.front().due <= now) {
      Outgoing o = std::move(outgoing.front());
      outgoing.erase(outgoing.begin());
      if (!lineUp || masterFd < 0) continue;
      const double t = Simulator::Now();  // taken before the write: the client may read at once
      std::size_t sent = 0;
      while (sent < o.bytes.size()) {
        ssize_t n = ::write(masterFd, o.bytes.data() + sent, o.bytes.size() - sent);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // the client's input queue is full: the rest is lost, as on a real line
        }
      }
      if (sent == 0) {
        lastChunkRecorded = false;
        continue;
      }
      if (o.continuation && lastChunkRecorded && !replies.empty()) {
        Record& r = replies.back();
        r.bytes.insert(r.bytes.end(), o.bytes.begin(),
                       o.bytes.begin() + static_cast<std::ptrdiff_t>(sent));
        r.byteTimes.insert(r.byteTimes.end(), sent, t);
        r.lastByteTime = t;
      } else {
        Record r;
        r.bytes.assign(o.bytes.begin(), o.bytes.begin() + static_cast<std::ptrdiff_t>(sent));
        r.firstByteTime = r.lastByteTime = t;
        r.byteTimes.assign(sent, t);
        Keep(replies, std::move(r));
      }
      lastChunkRecorded = true;
    }
  }

  // ---- frames --------------------------------------------------------------------------------
  // A program left running for days must not grow without bound: keep the latest records only.
  void Keep(std::deque<Record>& records, Record r) {
    records.push_back(std::move(r));
    while (cfg.maxRecords > 0 && records.size() > cfg.maxRecords) records.pop_front();
  }

  std::size_t FrameLength(std::uint8_t letter) const {
    switch (letter) {
      case 'I': return 2;
      case 'M': return 13;
      case 'S': return Gen3() ? 14 : 1;
      default: return 1;
    }
  }

  void AcceptByte(std::uint8_t b, double t) {
    if (partial.bytes.empty()) {
      partialNeed = FrameLength(b);
      partial.firstByteTime = t;
    }
    partial.bytes.push_back(b);
    partial.byteTimes.push_back(t);
    partial.lastByteTime = t;
    if (partial.bytes.size() >= partialNeed) {
      Record frame = std::move(partial);
      partial = Record();
      partialNeed = 0;
      Keep(frames, frame);
      framesCv.notify_all();
      if (!Off(t)) Handle(frame.bytes, t);  // a controller that is off hears nothing
      if (faults.framesLeft > 0 && --faults.framesLeft == 0) faults = Faults();
    }
  }

  // A frame whose rest never came is recorded as it stands and forgotten, so that the next
  // frame is parsed from its own letter.
  void ExpirePartial(double now) {
    if (partial.bytes.empty() || cfg.frameGapMs <= 0) return;
    if (now - partial.lastByteTime < cfg.frameGapMs / 1000.0) return;
    partial.complete = false;
    Keep(frames, std::move(partial));
    partial = Record();
    partialNeed = 0;
    framesCv.notify_all();
  }

  void Handle(const std::vector<std::uint8_t>& f, double now) {
    const std::uint8_t letter = f[0];
    const int ai = active - 1;
    switch (letter) {
      case 'C': {
        Counts p = PositionAt(ai, now);
        std::vector<std::uint8_t> out;
        if (Gen2()) out.push_back(static_cast<std::uint8_t>(active));
        PutWord(out, p.x);
        PutWord(out, p.y);
        PutWord(out, p.z);
        out.push_back(kFiller);
        Reply(letter, std::move(out), now);
        return;
      }
      case 'U': {
        if (!Gen2()) return;
        std::vector<std::uint8_t> out;
        std::uint8_t count = 0;
        for (bool c : cfg.connected) count = static_cast<std::uint8_t>(count + (c ? 1 : 0));
        out.push_back(faults.uCountZero ? 0 : count);
        for (bool c : cfg.connected) out.push_back(c ? 1 : 0);
        out.push_back(kFiller);
        Reply(letter, std::move(out), now);
        return;
      }
      case 'K': {
        if (!Gen2()) return;
        std::vector<std::uint8_t> out = {
            static_cast<std::uint8_t>(faults.kActiveZero ? 0 : active), cfg.firmwareMinor,
            cfg.firmwareMajor, kFiller};
        Reply(letter, std::move(out), now);
        return;
      }
      case 'I': {
        int device = f[1];
        if (!ValidDevice(device) || !cfg.connected[device - 1]) return;
        active = device;
        std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(device)};
        if (Gen2()) out.push_back(kFiller);
        Reply(letter, std::move(out), now);
        return;
      }
      case 'M': {
        Counts target{Clamp(GetWord(&f[1])), Clamp(GetWord(&f[5])), Clamp(GetWord(&f[9]))};
        CommandMove(ai, target, letter, now);
        return;
      }
      case 'H': CommandMove(ai, cfg.home, letter, now); return;
      case 'Y': CommandMove(ai, cfg.work, letter, now); return;
      case 'N': CommandMove(ai, cfg.centre, letter, now); return;
      case kInterrupt:
        for (int i = 0; i < 4; ++i) StopMove(i, now);
        Reply(letter, {kFiller}, now);
        return;
      case 'O':
      case 'F':
        if (Gen3()) Reply(letter, {kFiller}, now);
        return;
      case 'S': {
        if (!Gen3()) return;
        Counts target{Clamp(GetWord(&f[2])), Clamp(GetWord(&f[6])), Clamp(GetWord(&f[10]))};
        StartMove(ai, target, true, now);
        AdvanceMotion(now);  // a move to where the device stands ends at once
        return;
      }
      default:
        return;  // unknown letter: no answer
    }
  }

  void CommandMove(int i, const Counts& target, std::uint8_t letter, double now) {
    // Home, the work position and centre may set off late; a move to a given target never does.
    const bool action = letter == 'H' || letter == 'Y' || letter == 'N';
    const double delay = action ? std::max(0, cfg.actionStartDelayMs) / 1000.0 : 0.0;
    StartMove(i, target, false, now, now + delay);
    if (cfg.ackAtEnd) {
      moves[i].ackPending = true;
      moves[i].ackLetter = letter;
    } else {
      Reply(letter, {kFiller}, now);
    }
    AdvanceMotion(now);
  }

  // ---- loop ----------------------------------------------------------------------------------
  // -1 when nothing is scheduled: the loop then blocks until a byte or a control call comes.
  int NextTimeoutMs(double now) const {
    double next = -1.0;
    auto consider = [&next](double t) {
      if (next < 0.0 || t < next) next = t;
    };
    if (!outgoing.empty()) consider(outgoing.front().due);
    for (const Move& mv : moves) {
      if (!mv.active) continue;
      consider(mv.t0 + mv.duration);
      if (mv.straight) consider(mv.nextPacket);
    }
    if (!partial.bytes.empty() && cfg.frameGapMs > 0)
      consider(partial.lastByteTime + cfg.frameGapMs / 1000.0);
    if (next < 0.0) return -1;
    double ms = std::ceil((next - now) * 1000.0);
    return static_cast<int>(std::clamp(ms, 0.0, 60000.0));
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stopRequest) {
      pollfd fds[2];
      nfds_t n = 0;
      fds[n++] = {wakeFd, POLLIN, 0};
      bool pollMaster = lineUp && masterFd >= 0 && !masterBroken;
      if (pollMaster) fds[n++] = {masterFd, POLLIN, 0};
      int timeoutMs = NextTimeoutMs(Simulator::Now());
      lock.unlock();
      int rc = ::poll(fds, n, timeoutMs);
      lock.lock();
      if (rc < 0 && errno != EINTR) break;
      if (rc > 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t v;
        ssize_t r = ::read(wakeFd, &v, sizeof v);
        (void)r;
      }
      // The line may have been dropped or renewed while we slept: read only the fd we polled.
      if (pollMaster && rc > 0 && fds[1].revents != 0 && masterFd == fds[1].fd && lineUp) {
        ReadMaster();
      }
      double now = Simulator::Now();
      ExpirePartial(now);
      AdvanceMotion(now);
      FlushDue(now);
    }
  }

  void ReadMaster() {
    std::uint8_t buf[512];
    for (;;) {
      ssize_t n = ::read(masterFd, buf, sizeof buf);
      if (n > 0) {
        double t = Simulator::Now();
        ExpirePartial(t);
        for (ssize_t k = 0; k < n; ++k) AcceptByte(buf[k], t);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      // EIO or end of file: nothing more will come on this pty; do not spin on it.
      masterBroken = true;
      return;
    }
  }
};

Simulator::Simulator(const SimConfig& config) : impl_(std::make_unique<Impl>(config)) {}

Simulator::~Simulator() {
  Stop();
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Leave a link alone that another simulator has taken over since.
  for (const std::string& link : impl_->links) {
    char target[256];
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) continue;
    std::string to(target, static_cast<std::size_t>(n));
    if (to == impl_->slavePath || to == impl_->slavePath + ".unplugged") ::unlink(link.c_str());
  }
  impl_->links.clear();
  impl_->ClosePty();
}

bool Simulator::Start() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->running) return true;
  if (impl_->masterFd < 0 && !impl_->OpenPty()) return false;
  if (impl_->wakeFd < 0) impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wakeFd < 0) {
    impl_->ClosePty();
    return false;
  }
  impl_->stopRequest = false;
  try {
    impl_->thread = std::thread([this] {
      try {
        impl_->Run();
      } catch (...) {
        // nothing may leave the thread; the simulator then simply stops answering
      }
    });
  } catch (...) {
    impl_->ClosePty();
    return false;
  }
  impl_->running = true;
  return true;
}

void Simulator::Stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->running) return;
    impl_->stopRequest = true;
    impl_->Wake();
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->running = false;
  CloseFd(impl_->wakeFd);
}

std::string Simulator::SlavePath() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->slavePath;
}

bool Simulator::LinkAs(const std::string& dir, int comNumber) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string link = dir + "/COM" + std::to_string(comNumber);
  std::string target = impl_->lineUp ? impl_->slavePath : impl_->slavePath + ".unplugged";
  if (impl_->slavePath.empty() || !Impl::PointLink(link, target)) return false;
  if (std::find(impl_->links.begin(), impl_->links.end(), link) == impl_->links.end())
    impl_->links.push_back(link);
  return true;
}

void Simulator::TurnKnob(int device, std::int64_t dx, std::int64_t dy, std::int64_t dz) {
  if (!ValidDevice(device)) return;
  std::lock_guard<std::mutex> lock(impl_->mu);
  double now = Now();
  if (impl_->Off(now)) return;  // no power to the motors
  int i = device - 1;
  Counts from = impl_->PositionAt(i, now);
  // Saturate before adding so that huge offsets cannot overflow.
  auto add = [](std::uint32_t v, std::int64_t d) {
    d = std::clamp<std::int64_t>(d, -static_cast<std::int64_t>(kMaxCount), kMaxCount);
    return Clamp(static_cast<std::int64_t>(v) + d);
  };
  Counts target{add(from.x, dx), add(from.y, dy), add(from.z, dz)};
  impl_->StartMove(i, target, false, now);
  impl_->AdvanceMotion(now);
  impl_->Wake();
}

void Simulator::SetFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults = faults;
  impl_->Wake();
}

Faults Simulator::GetFaults() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->faults;
}

void Simulator::DropLine() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->lineUp) return;
  std::string gone = impl_->slavePath + ".unplugged";
  // Point the links at a path that cannot exist rather than at the old pts name: the kernel
  // hands that number to the next pty made, possibly another simulator's.
  for (const std::string& link : impl_->links) Impl::PointLink(link, gone);
  impl_->ClosePty();
  impl_->Wake();
}

void Simulator::RestoreLine() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->lineUp) return;
  if (!impl_->OpenPty()) return;
  for (const std::string& link : impl_->links) Impl::PointLink(link, impl_->slavePath);
  impl_->Wake();
}

void Simulator::Restart(int silentMs, const bool* connected) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  Impl& s = *impl_;
  const double now = Now();
  for (int i = 0; i < 4; ++i) {
    s.moves[i] = Impl::Move();  // stopped where they were, never acknowledged
    s.rest[i] = s.cfg.position[i];
  }
  if (connected != nullptr) std::copy(connected, connected + 4, s.cfg.connected);
  s.active = ValidDevice(s.cfg.activeDevice) ? s.cfg.activeDevice : 1;
  s.outgoing.clear();
  s.lastChunkRecorded = false;
  // A frame cut by the power cut is recorded as it stands; the next is read from its letter.
  if (!s.partial.bytes.empty()) {
    s.partial.complete = false;
    s.Keep(s.frames, std::move(s.partial));
    s.framesCv.notify_all();
  }
  s.partial = Record();
  s.partialNeed = 0;
  s.offUntil = now + std::max(0, silentMs) / 1000.0;
  s.Wake();
}

bool Simulator::PoweredOn() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return !impl_->Off(Now());
}

bool Simulator::LineUp() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->lineUp;
}

Counts Simulator::Position(int device) const {
  if (!ValidDevice(device)) return Counts();
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->PositionAt(device - 1, Now());
}

bool Simulator::Moving(int device) const {
  if (!ValidDevice(device)) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  const Impl::Move& mv = impl_->moves[device - 1];
  return mv.active && Now() < mv.t0 + mv.duration;
}

int Simulator::ActiveDevice() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->active;
}

bool Simulator::Connected(int device) const {
  if (!ValidDevice(device)) return false;
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->cfg.connected[device - 1];
}

std::vector<Record> Simulator::Frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return std::vector<Record>(impl_->frames.begin(), impl_->frames.end());
}

std::vector<Record> Simulator::Replies() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return std::vector<Record>(impl_->replies.begin(), impl_->replies.end());
}

void Simulator::ClearRecords() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->frames.clear();
  impl_->replies.clear();
}

std::size_t Simulator::WaitForFrames(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(impl_->mu);
  impl_->framesCv.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                           [&] { return impl_->frames.size() >= count; });
  return impl_->frames.size();
}

double Simulator::Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void PrintTo(const Counts& counts, std::ostream* os) {
  *os << "{" << counts.x << ", " << counts.y << ", " << counts.z << "}";
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace quaverton::sim
