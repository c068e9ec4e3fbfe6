#include "protocol/frames.h"

namespace quaverton::protocol {

void PutWord(std::uint8_t* at, std::int32_t value) {
  const std::uint32_t word = static_cast<std::uint32_t>(value);
  at[0] = static_cast<std::uint8_t>(word);
  at[1] = static_cast<std::uint8_t>(word >> 8);
  at[2] = static_cast<std::uint8_t>(word >> 16);
  at[3] = static_cast<std::uint8_t>(word >> 24);
}

std::int32_t GetWord(const std::uint8_t* at) {
  const std::uint32_t word = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 |
                             std::uint32_t{at[2]} << 16 | std::uint32_t{at[3]} << 24;
  return static_cast<std::int32_t>(word);
}

Frame EncodeFrame(std::uint8_t letter, const std::int32_t* operands, std::uint32_t operandCount,
                  std::int32_t straightSpeed) {
  Frame frame;
  frame.bytes[0] = letter;
  frame.length = 1;
  if (letter == kSelect && operandCount == 1 && operands != nullptr) {
    frame.bytes[1] = static_cast<std::uint8_t>(operands[0]);
    frame.length = 2;
  } else if (letter == kMove && operandCount == 3 && operands != nullptr) {
    for (int axis = 0; axis < 3; ++axis) PutWord(frame.bytes + 1 + 4 * axis, operands[axis]);
    frame.length = kMoveFrame;
  } else if (letter == kStraightMove && operandCount == 3 && operands != nullptr) {
    // Unsigned arithmetic gives the modulo-256 byte for any speed without overflow.
    frame.bytes[1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(kSlowestStraightSpeed) -
                                               static_cast<std::uint32_t>(straightSpeed));
    for (int axis = 0; axis < 3; ++axis) PutWord(frame.bytes + 2 + 4 * axis, operands[axis]);
    frame.length = kMaxFrame;
  }
  return frame;
}

bool MoveCounts(const Frame& frame, std::uint32_t counts[3]) {
  int first = 0;
  if (frame.Letter() == kMove && frame.length == kMoveFrame) first = 1;
  if (frame.Letter() == kStraightMove && frame.length == kMaxFrame) first = 2;
  if (first == 0) return false;
  for (int axis = 0; axis < 3; ++axis) {
    counts[axis] = static_cast<std::uint32_t>(GetWord(frame.bytes + first + 4 * axis));
  }
  return true;
}

bool DecodeReply(std::uint8_t letter, const std::uint8_t* reply, std::int32_t received,
                 std::int32_t capacity, bool oldGeneration, std::int32_t selected,
                 std::int32_t* result, std::uint32_t resultCount) {
  if (reply == nullptr || result == nullptr || received <= 0) return false;
  // Reads stay inside the reply buffer: the fixed layouts end before byte 14, and the general
  // rule stops at the received count, which the buffer's capacity bounds.
  if (received > capacity) received = capacity;

  if (letter == kPosition) {
    // A position reply that is not one clean reply is no reply: the result stays as it was, so the
    // update asks again and, failing that, keeps the last good position. Nothing checks the
    // reply's content, so what the line shows must do: a reply longer than its length was not
    // one reply (stray bytes before it shift every word; filler after a clean one cannot be
    // told from them), and one shorter cannot be told from a shifted one either (a stray byte
    // before a reply two bytes short is one byte short, and every word of it is wrong). So only
    // the whole length, ending with the end byte, is a position; the old generation, whose reply
    // names no device, has no other check at all. A decoded position can move devices (diagonal
    // correction, linked followers), so a doubtful one must never be taken. Identification tells
    // the generations apart by the byte count, not by this decoding.
    const std::int32_t expected = ReplyLength(kPosition, oldGeneration);
    if (received != expected || reply[expected - 1] != kEndByte) return false;
    std::int32_t position[4];
    if (oldGeneration) {
      position[0] = selected;
      position[1] = GetWord(reply + 0);
      position[2] = GetWord(reply + 4);
      position[3] = GetWord(reply + 8);
    } else {
      position[0] = reply[0];
      position[1] = GetWord(reply + 1);
      position[2] = GetWord(reply + 5);
      position[3] = GetWord(reply + 9);
    }
    for (std::uint32_t i = 0; i < 4 && i < resultCount; ++i) result[i] = position[i];
    return true;
  }
  if (letter == kStatus && resultCount >= 3) {
    for (int i = 0; i < 3; ++i) result[i] = reply[i];
    return false;
  }
  if (letter == kDeviceList && resultCount >= 5) {
    for (int i = 0; i < 5; ++i) result[i] = reply[i];
    return false;
  }
  for (std::uint32_t i = 0; i < resultCount && i < static_cast<std::uint32_t>(received); ++i) {
    result[i] = reply[i];
  }
  return false;
}

}  // namespace quaverton::protocol
