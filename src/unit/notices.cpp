// The notices of a unit: the queue, and the words a host is handed for each.
#include "unit/notices.h"

#include <cstdio>
#include <string>

#include "numbers/decimal_text.h"
#include "unit/call_status.h"

namespace quaverton {

// Keeps a unit's notices in a fixed ring and turns a taken notice into text. Post, Take and Clear
// share the ring, its start index and two counters, and touch them only between Lock and Unlock.
// Those calls are made by hand with no guard object, so an early return added between them would
// leave the lock held and the next caller spinning. DescribeNotice works on a notice the caller
// already holds and takes no lock, so the slow string building stays outside it. The dropped count
// that Take hands out is meant to be passed on to it.
void NoticeQueue::Post(const Notice& notice) {
  lock_.Lock();
  // When full, the next free slot is the oldest one's. With first_ 31 and count_ 32, first_ wraps
  // to 0 and count_ falls to 31, so the new notice lands in slot (0 + 31) % 32 = 31, just vacated.
  if (count_ == kCapacity) {
    first_ = (first_ + 1) % kCapacity;  // the oldest makes room
    --count_;
    ++dropped_;
  }
  ring_[(first_ + count_) % kCapacity] = notice;
  ++count_;
  lock_.Unlock();
}

bool NoticeQueue::Take(Notice* out, std::uint32_t* dropped) {
  // Refused before the lock, so a null `out` costs no notice and leaves the dropped count
  // standing.
  if (out == nullptr) return false;
  lock_.Lock();
  // Kept in a local because count_ may change as soon as the lock is released.
  const bool any = count_ > 0;
  if (any) {
    *out = ring_[first_];
    first_ = (first_ + 1) % kCapacity;
    --count_;
    if (dropped != nullptr) *dropped = dropped_;
    // Reset with every notice taken, even when the caller passed no `dropped`, so each count
    // covers only the losses since the previous take.
    dropped_ = 0;
  }
  lock_.Unlock();
  return any;
}

void NoticeQueue::Clear() {
  lock_.Lock();
  // The slots keep their old contents; with count_ at 0 nothing reads them before Post overwrites
  // them.
  first_ = 0;
  count_ = 0;
  dropped_ = 0;
  lock_.Unlock();
}

namespace {

constexpr char kAxes[] = "XYZ";

std::string Fixed(double value) {
  char text[32];
  WriteFixed(text, sizeof text, value, 2);
  return text;
}

// "X = 10500.00, Y = 10000.00, Z = 5000.00 um"
std::string Place(Vec3 p) {
  return "X = " + Fixed(p.x) + ", Y = " + Fixed(p.y) + ", Z = " + Fixed(p.z) + " um";
}

// "X = 10500.00 um, above its travel limit 10200.00 um"
std::string Passed(const Notice& n) {
  // An axis outside 0 to 2 is shown as Z, which keeps the index into kAxes within its letters.
  const int axis = n.axis >= 0 && n.axis < 3 ? n.axis : 2;
  return std::string(1, kAxes[axis]) + " = " + Fixed(n.coordinate) + " um, " +
         (n.below ? "below" : "above") + " its travel limit " + Fixed(n.limit) + " um";
}

// "device 2 on COM3, device 1 on COM4" for a mask of this unit's devices (bits 0-3) and the
// paired unit's (bits 4-7).
std::string Devices(std::int32_t mask, std::int32_t port, std::int32_t otherPort) {
  std::string text;
  for (int bit = 0; bit < 8; ++bit) {
    if ((mask & (1 << bit)) == 0) continue;
    if (!text.empty()) text += ", ";
    // Bits 0-3 and 4-7 both map to devices 1-4; the half picks the port. Mask 18 has bits 1 and 4
    // set: device 2 on `port`, then device 1 on `otherPort`.
    text += "device " + std::to_string(bit % 4 + 1) + " on COM" +
            std::to_string(bit < 4 ? port : otherPort);
  }
  return text;
}

// Why a linked device's move could not be sent.
const char* Unsent(std::int32_t reason) {
  // A box as the reason is worded by DescribeNotice before it gets here; other codes without a
  // case of their own get the general phrase.
  switch (static_cast<StatusCode>(reason)) {
    case StatusCode::kBeyondTravel: return "its target lies beyond the travel limit";
    case StatusCode::kNotANumber: return "its target is not a finite number";
    case StatusCode::kOffTheLine: return "its diagonal line would leave the travel range";
    case StatusCode::kLineDown: return "its line is down";
    case StatusCode::kNoReply: return "its controller did not acknowledge the select";
    case StatusCode::kOffline: return "its controller does not answer";
    default: return "its move cannot be sent";
  }
}

}  // namespace

void DescribeNotice(const Notice& n, std::uint32_t dropped, char* identifier,
                    std::size_t identifierCapacity, char* message, std::size_t messageCapacity) {
  // Without room for both texts neither buffer is touched, not even to terminate it.
  if (identifier == nullptr || message == nullptr || identifierCapacity == 0 ||
      messageCapacity == 0) {
    return;
  }
  const std::string device = "Device " + std::to_string(n.device) + " on COM" +
                             std::to_string(n.port);
  // Stays empty for kNone and for a kind the switch doesn't know, which later yields an empty
  // identifier.
  const char* mnemonic = "";
  std::string text;
  switch (n.kind) {
    case NoticeKind::kNone:
      break;
    case NoticeKind::kOutsideLimits:
      mnemonic = "outsideLimits";
      text = device + " was read at " + Passed(n) +
             " (a hand on the knob, or a box set around another place). Nothing was stopped or "
             "sent: the box holds the module's moves, not a hand. Told once for each stay "
             "outside.";
      break;
    case NoticeKind::kIdentifiedAgain:
      mnemonic = "identifiedAgain";
      text = "The controller on COM" + std::to_string(n.port) +
             " answered again after a silence and was identified again: it may have been "
             "restarted, and then counts its positions afresh. Device " +
             std::to_string(n.device) + " is active, at " + Place(n.position) +
             ". Nothing was moved; the identification selected and read each device, and hand "
             "moves seen before it are not passed on.";
      break;
    case NoticeKind::kHandMovePassedOn:
      mnemonic = "handMovePassedOn";
      text = device + " was moved by hand to " + Place(n.position) +
             ", and its linked devices were sent after it: " +
             Devices(n.moved, n.port, n.otherPort) + ".";
      if (n.stayed != 0) {
        text += " " + Devices(n.stayed, n.port, n.otherPort) +
                " stayed where they were (their moves could not be sent).";
      }
      break;
    case NoticeKind::kHandMoveHeld:
      mnemonic = "handMoveHeld";
      text = device + " was moved by hand to " + Place(n.position) +
             ", but the move was not passed on: linked device " +
             std::to_string(n.otherDevice) + " on COM" + std::to_string(n.otherPort);
      // Here the axis, coordinate and limit in the notice belong to the linked device's target,
      // not to the device moved by hand.
      if (static_cast<StatusCode>(n.reason) == StatusCode::kOutsideLimits) {
        text += " would have gone to " + Passed(n) +
                ". Nothing was sent; the linked devices stay where they were.";
      } else {
        text += std::string(" could not be sent its move (") + Unsent(n.reason) +
                "), nor could any other. No linked device was moved.";
      }
      break;
  }
  // Added whatever the kind, so the message can be non-empty while the identifier is empty.
  if (dropped > 0) {
    text += " (" + std::to_string(dropped) + " older notice" + (dropped == 1 ? " was" : "s were") +
            " dropped: more than " + std::to_string(NoticeQueue::kCapacity) +
            " came before any was taken.)";
  }
  // Text longer than the buffer is cut and still terminated; passing it through "%s" keeps it from
  // being read as a format.
  std::snprintf(message, messageCapacity, "%s", text.c_str());
  if (mnemonic[0] == '\0') {
    identifier[0] = '\0';
  } else {
    std::snprintf(identifier, identifierCapacity, "QuavertonMex:%s", mnemonic);
  }
}

}  // namespace quaverton
