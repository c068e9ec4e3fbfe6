// Frames to the controller and its replies, as bytes: pure functions, no line and no state.
#pragma once

#include <cstdint>

#include "protocol/protocol.h"

namespace quaverton::protocol {

/// One frame as it goes out.
struct Frame {
  std::uint8_t bytes[kMaxFrame] = {};
  std::int32_t length = 0;
  std::uint8_t Letter() const { return bytes[0]; }
};

/// The frame of `letter` with its operands: a select takes one (the device), a move three counts,
/// a straight move three counts after its speed byte (`straightSpeed`, 0 fastest ... 16 slowest
/// as the controller counts it the other way). A letter with another number of operands goes out
/// alone.
Frame EncodeFrame(std::uint8_t letter, const std::int32_t* operands, std::uint32_t operandCount,
                  std::int32_t straightSpeed = 0);

/// The three counts of a move or straight-move frame; false for any other frame.
bool MoveCounts(const Frame& frame, std::uint32_t counts[3]);

/// Decodes `received` bytes of `reply` to the frame of `letter` into `result` (`resultCount`
/// entries, left as they are where the reply says nothing). A position reply is [device, X, Y, Z]
/// and only a whole one that ends with the end byte counts; the old generation's names no device,
/// and `selected` stands for it. The device list and status replies give their bytes; any other
/// reply its bytes, up to the count received. \return whether a position reply was whole.
bool DecodeReply(std::uint8_t letter, const std::uint8_t* reply, std::int32_t received,
                 std::int32_t capacity, bool oldGeneration, std::int32_t selected,
                 std::int32_t* result, std::uint32_t resultCount);

/// The 32-bit little-endian word at `at`.
std::int32_t GetWord(const std::uint8_t* at);
void PutWord(std::uint8_t* at, std::int32_t value);

}  // namespace quaverton::protocol
