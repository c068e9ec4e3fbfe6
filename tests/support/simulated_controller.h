// The simulated controller as the suites use it: started and linked as a COM port, and the frames
// it received picked out and turned into text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator.h"

namespace quaverton::testing {

/// Starts `simulator` and links its pty as <folder>/COM<comNumber>. \return false when there is
/// no pty or no link.
bool StartLinked(sim::Simulator& simulator, const std::string& folder, int comNumber);

/// A controller whose moves end within a few milliseconds, so that an acknowledged move never
/// runs into its time limit.
sim::SimConfig FastConfig();

/// The frames of one letter among those the simulator received.
std::vector<sim::Record> FramesOf(const sim::Simulator& simulator, std::uint8_t letter);

/// The bytes of every frame other than the poller's position queries.
std::vector<std::vector<std::uint8_t>> CommandFrames(const sim::Simulator& simulator);

/// One text per frame: the letter, then any operand bytes in decimal ("C", "I 2"), so that a
/// sequence of frames reads as a list of these.
std::vector<std::string> FrameTexts(const std::vector<sim::Record>& records);

/// The 13-byte move frame: 'M', then the three counts as little-endian 32-bit words.
std::vector<std::uint8_t> MoveFrame(std::uint32_t x, std::uint32_t y, std::uint32_t z);

}  // namespace quaverton::testing
