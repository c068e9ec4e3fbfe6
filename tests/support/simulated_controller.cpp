// The simulated controller as the suites use it: started and linked as a COM port, and the frames
// it received picked out and turned into text.
#include "support/simulated_controller.h"

namespace quaverton::testing {

// The link is attempted only once Start has succeeded.
bool StartLinked(sim::Simulator& simulator, const std::string& folder, int comNumber) {
  return simulator.Start() && simulator.LinkAs(folder, comNumber);
}

sim::SimConfig FastConfig() {
  sim::SimConfig config;
  // At this speed a move of 5000 µm takes 5 ms.
  config.speedUmPerS = 1.0e6;
  return config;
}

// The empty check must come before bytes[0] is read; the frames keep the order in which the
// simulator returned them.
std::vector<sim::Record> FramesOf(const sim::Simulator& simulator, std::uint8_t letter) {
  std::vector<sim::Record> out;
  for (auto& record : simulator.Frames()) {
    if (!record.bytes.empty() && record.bytes[0] == letter) out.push_back(record);
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> CommandFrames(const sim::Simulator& simulator) {
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& record : simulator.Frames()) {
    if (!record.bytes.empty() && record.bytes[0] != 'C') out.push_back(record.bytes);
  }
  return out;
}

// The result has one text per record, in order, so an empty record gives an empty text rather than
// being skipped.
std::vector<std::string> FrameTexts(const std::vector<sim::Record>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) {
    std::string text;
    for (std::size_t i = 0; i < record.bytes.size(); ++i) {
      if (i == 0) {
        const auto letter = record.bytes[0];
        // A first byte outside printable ASCII is written in decimal, so 0x03 followed by 2 reads
        // "3 2".
        text = letter >= 0x20 && letter < 0x7F ? std::string(1, static_cast<char>(letter))
                                               : std::to_string(letter);
      } else {
        text += " " + std::to_string(record.bytes[i]);
      }
    }
    texts.push_back(text);
  }
  return texts;
}

std::vector<std::uint8_t> MoveFrame(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::vector<std::uint8_t> frame{'M'};
  for (std::uint32_t value : {x, y, z}) {
    // Shifting puts the low byte first whatever the host's byte order: 144001 is 0x00023281 and
    // goes out as 81 32 02 00.
    for (int b = 0; b < 4; ++b) frame.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
  }
  return frame;
}

}  // namespace quaverton::testing
