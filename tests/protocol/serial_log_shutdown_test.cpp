// The log's stream object and lock go with the module's exit hook, and a reload makes them anew:
// a unit constructed after the shutdown writes its log as the first unit of a session does, and
// the log it replaces is kept beside it.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_folder.h"
#include "support/serial_log_file.h"
#include "unit/controller_unit.h"
#include "transport/serial_log.h"

namespace quaverton::testing {
namespace {

std::vector<LogEntry> Headers(const std::string& folder) {
  std::vector<LogEntry> headers;
  for (const LogEntry& e : ParseLog(SerialLogText(folder))) {
    if (e.kind == LogEntry::kHeader) headers.push_back(e);
  }
  return headers;
}

std::string PreviousLogText(const std::string& folder) {
  std::ifstream in(folder + "/" + SerialLog::kPreviousFileName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SerialLogShutdown, KeepsTheLogWhileAUnitHoldsItAndStartsAfreshAfter) {
  ScratchFolder folder("quaverton-log-shutdown-");
  UseProfileFolder(folder.Path());
  auto first = std::make_unique<ControllerUnit>();
  ASSERT_TRUE(first->line().Logging());
  SerialLog::Shutdown();  // a unit still holds a share: nothing goes
  first->line().LogText("#3: 0.100 < 0D \nstill here\n");
  first->line().LogFlush();
  EXPECT_NE(SerialLogText(folder.Path()).find("still here\n"), std::string::npos);
  first.reset();

  SerialLog::Shutdown();  // as the exit hook does after the last unit
  SerialLog::Shutdown();  // and once more: nothing left to free
  ControllerUnit second;
  ASSERT_TRUE(second.line().Logging());
  second.line().LogText("#3: 0.100 < 0D \nsecond session\n");
  second.line().LogFlush();
  // The file was started over by the new first unit at its first reply: one header, the old
  // lines gone.
  EXPECT_EQ(Headers(folder.Path()).size(), 1u);
  EXPECT_EQ(SerialLogText(folder.Path()).find("still here"), std::string::npos);
  EXPECT_NE(SerialLogText(folder.Path()).find("second session\n"), std::string::npos);
  // The first session's log is kept beside it, whole.
  EXPECT_NE(PreviousLogText(folder.Path()).find("still here\n"), std::string::npos);
}

// Each session's log holds a reply, except the third, fourth and fifth: one whose port never
// opened (its header alone), one that found no controller (frames without a reply) and one of
// other lines. None of them empties the log or pushes the session before it out: they go on after
// it, and the next session that a controller answers keeps them all as its previous log.
TEST(SerialLogShutdown, SessionsThatTalkedToNoControllerEmptyNoLog) {
  ScratchFolder folder("quaverton-log-previous-");
  UseProfileFolder(folder.Path());
  for (const char* text : {"#1: 0.1 < 0D \nfirst\n", "#2: 0.1 < 0D \nsecond\n", "",
                           "#3: 0.000 > 43 \n$ Timeout\n", "#4 fourth\n"}) {
    ControllerUnit unit;
    ASSERT_TRUE(unit.line().Logging());
    unit.line().LogText(text);
    unit.line().LogFlush();
  }
  const std::string log = SerialLogText(folder.Path());
  const std::size_t second = log.find("\nsecond\n");
  ASSERT_NE(second, std::string::npos) << log;
  EXPECT_NE(log.find("#3: 0.000 > 43 \n$ Timeout\n", second), std::string::npos) << log;
  EXPECT_NE(log.find("#4 fourth\n", second), std::string::npos) << log;
  EXPECT_EQ(Headers(folder.Path()).size(), 4u);
  const std::string previous = PreviousLogText(folder.Path());
  EXPECT_NE(previous.find("\nfirst\n"), std::string::npos);
  EXPECT_EQ(previous.find("second"), std::string::npos);

  {
    ControllerUnit unit;
    unit.line().LogText("#5: 0.1 < 0D \nsixth\n");
    unit.line().LogFlush();
  }
  EXPECT_EQ(Headers(folder.Path()).size(), 1u);
  EXPECT_NE(SerialLogText(folder.Path()).find("\nsixth\n"), std::string::npos);
  EXPECT_EQ(PreviousLogText(folder.Path()), log);
}

}  // namespace
}  // namespace quaverton::testing
