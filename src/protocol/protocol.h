// The controller's wire protocol: every letter, frame and reply length, time limit, pause, settle
// time, firmware generation and the step limit, in one place. Nothing else in the module writes
// one of these numbers down; frames.h encodes and decodes with them.
//
// Nothing delimits frames on the wire, so the receiver knows a reply's length only from the
// letter it sent. Every exchange ends with a fixed pause that the controller relies on before the
// next frame.
#pragma once

#include <cstdint>

namespace quaverton::protocol {

// --- letters ---------------------------------------------------------------------------------
constexpr std::uint8_t kPosition = 'C';    // the selected device's position
constexpr std::uint8_t kDeviceList = 'U';  // which devices are connected (from firmware 2.0 on)
constexpr std::uint8_t kStatus = 'K';      // the selected device and the firmware version
constexpr std::uint8_t kSelect = 'I';      // selects a device (one operand byte)
constexpr std::uint8_t kMove = 'M';        // moves the selected device (three counts)
constexpr std::uint8_t kStraightMove = 'S';  // the same as a straight line (speed, three counts)
constexpr std::uint8_t kStraightOpen = 'O';  // opens a straight move's sequence
constexpr std::uint8_t kStraightEnd = 'F';   // ends it
constexpr std::uint8_t kHome = 'H';          // to the origin
constexpr std::uint8_t kCentre = 'N';        // to the centre of the travel
constexpr std::uint8_t kWorkPosition = 'Y';  // to the work position
constexpr std::uint8_t kInterrupt = 0x03;    // stops every device at once

constexpr std::uint8_t kEndByte = 0x0D;  // the last byte of a position reply

// --- frames and replies ----------------------------------------------------------------------
constexpr int kMaxFrame = 14;           // the straight move: letter, speed, three counts
constexpr int kMoveFrame = 13;          // letter and three little-endian 32-bit counts
constexpr int kPositionReply = 14;      // device, three counts, end byte
constexpr int kOldPositionReply = 13;   // the old generation names no device
constexpr int kDeviceListReply = 6;
constexpr int kStatusReply = 4;
constexpr int kSlowestStraightSpeed = 16;  // the speed byte runs the other way: 16 is slowest

// --- firmware generations --------------------------------------------------------------------
// Below 2.0 a position reply is 13 bytes and names no device, and a select is answered by one
// byte. Above it the controller lists its devices (U) and names its selection and version (K);
// 2.0 itself takes the current position reply and selects but neither of the two.
constexpr double kCurrentGeneration = 2.0;
constexpr double kStraightMoves = 3.0;  // the first firmware with the straight move
inline bool OldGeneration(double firmware) { return firmware < kCurrentGeneration; }
inline bool ListsDevices(double firmware) { return firmware > kCurrentGeneration; }

// --- time ------------------------------------------------------------------------------------
constexpr std::int32_t kBytePauseMs = 10;          // between the bytes of a frame of two or more
constexpr std::int32_t kAfterExchangeMs = 60;      // after every exchange
constexpr std::int32_t kTimeLimitMs = 2000;        // a reply of any other letter
constexpr std::int32_t kLongTimeLimitMs = 10000;   // home, work position and centre
constexpr std::int32_t kSelectSettleMs = 200;      // after a select, before the next frame counts
                                                   // for the device selected
constexpr std::int32_t kDrainWindowMs = 500;       // a straight move's progress: one window
constexpr std::int32_t kDrainPacket = 12;          // what the drain asks for per receive
// The longest straight move: 400000 microsteps on its longest axis at the larger step size
// (0.078125 µm): 31250 µm, which even at a slow 0.35 mm/s takes 89.3 s. A line that still sends
// after 90 s is not reporting a move.
constexpr double kLongestStraightMoveS = 90.0;

// --- counts ----------------------------------------------------------------------------------
constexpr double kMaxCount = 400000.0;  // microsteps per axis the controller travels at most
constexpr double kDefaultStep = 0.0625;  // µm per microstep of a device identification finds,
                                         // X, Y of type 0 and Z of every type
constexpr double kFineStep = 0.078125;  // µm per microstep of X and Y of type 1
constexpr std::uint32_t kBaudRate = 128000;

/// What the controller answers to `letter`: its reply's length (0 for a letter it has no answer
/// for) for the firmware generation.
constexpr std::int32_t ReplyLength(std::uint8_t letter, bool oldGeneration) {
  switch (letter) {
    case kPosition: return oldGeneration ? kOldPositionReply : kPositionReply;
    case kDeviceList: return kDeviceListReply;
    case kStatus: return kStatusReply;
    case kSelect: return oldGeneration ? 1 : 2;
    case kMove:
    case kStraightOpen:
    case kStraightEnd:
    case kHome:
    case kWorkPosition:
    case kCentre:
    case kInterrupt: return 1;
    default: return 0;
  }
}

/// Letters the controller answers as soon as it has the frame. A move (and home, work position,
/// centre) is acknowledged when it ends, mostly after its time limit: the late byte is dropped
/// before the next frame, and its absence alone says nothing about the controller.
constexpr bool AnsweredAtOnce(std::uint8_t letter) {
  return letter == kPosition || letter == kDeviceList || letter == kStatus ||
         letter == kSelect || letter == kStraightOpen || letter == kStraightEnd ||
         letter == kInterrupt;
}

/// The one-letter actions: home, centre, work position and the interrupt.
constexpr bool IsAction(std::uint8_t letter) {
  return letter == kHome || letter == kCentre || letter == kWorkPosition || letter == kInterrupt;
}

/// Frames that make a device travel: moves and the actions that send it somewhere.
constexpr bool MakesTravel(std::uint8_t letter) {
  return letter == kMove || letter == kStraightMove || letter == kHome || letter == kCentre ||
         letter == kWorkPosition;
}

/// Frames that only ask and change nothing on the controller.
constexpr bool OnlyAsks(std::uint8_t letter) {
  return letter == kPosition || letter == kDeviceList || letter == kStatus;
}

constexpr std::int32_t TimeLimitMs(std::uint8_t letter) {
  return (letter == kHome || letter == kWorkPosition || letter == kCentre) ? kLongTimeLimitMs
                                                                          : kTimeLimitMs;
}

}  // namespace quaverton::protocol
