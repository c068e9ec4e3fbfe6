// Which file a process's log goes to, and the previous logs it keeps: a log another open holds is
// never touched, and every session that reached a controller stays readable for five more.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scratch_folder.h"
#include "support/serial_log_file.h"
#include "unit/controller_unit.h"
#include "unit/serial_log.h"

namespace quaverton::testing {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A session as the log shows it: its header, then one reply of a controller and a marker line.
void Session(const std::string& marker) {
  ControllerUnit unit;
  ASSERT_TRUE(unit.line().Logging());
  unit.line().LogText(("#3: 0.100 < 0D \n" + marker + "\n").c_str());
  unit.line().LogFlush();
}

// The older previous logs, oldest first as their names sort.
std::vector<std::string> OlderLogs(const std::string& folder) {
  std::vector<std::string> older;
  for (const std::string& name : platform::FolderFiles(folder.c_str())) {
    if (name.rfind(SerialLog::kOlderPrefix, 0) == 0) older.push_back(name);
  }
  std::sort(older.begin(), older.end());
  return older;
}

TEST(SerialLogFiles, SevenSessionsLeaveTheLastAndFivePreviousInOrder) {
  ScratchFolder folder("quaverton-log-files-");
  UseProfileFolder(folder.Path());
  for (int n = 1; n <= 7; ++n) Session("session " + std::to_string(n));

  EXPECT_NE(SerialLogText(folder.Path()).find("\nsession 7\n"), std::string::npos);
  EXPECT_NE(FileText(folder.Path() + "/" + SerialLog::kPreviousFileName).find("\nsession 6\n"),
            std::string::npos);
  const std::vector<std::string> older = OlderLogs(folder.Path());
  ASSERT_EQ(older.size(), 4u);
  for (std::size_t i = 0; i < older.size(); ++i) {
    const std::string text = FileText(folder.Path() + "/" + older[i]);
    EXPECT_NE(text.find("\nsession " + std::to_string(i + 2) + "\n"), std::string::npos)
        << older[i] << ":\n" << text;
    // Named by when the session began: the date of its header.
    EXPECT_EQ(older[i].compare(std::string(SerialLog::kOlderPrefix).size(), 2, "20"), 0) << older[i];
  }
}

TEST(SerialLogFiles, ALogAnotherOpenHoldsIsLeftAloneAndTheUnitWritesBesideIt) {
  ScratchFolder folder("quaverton-log-files-");
  UseProfileFolder(folder.Path());
  Session("an earlier session");
  const std::string usual = SerialLogPath(folder.Path());
  const std::string before = FileText(usual);
  platform::FileLock outcome = platform::FileLock::kFailed;
  platform::LockedFileHandle held = platform::LockedFileOpen(usual.c_str(), &outcome);
  ASSERT_EQ(outcome, platform::FileLock::kHeld);

  {
    auto unit = std::make_unique<ControllerUnit>();
    ASSERT_TRUE(unit->line().Logging());
    EXPECT_TRUE(SerialLog::Elsewhere());
    EXPECT_EQ(SerialLog::WrittenPath(), folder.Path() + "/Quaverton_SerialLog_2.txt");
    unit->line().LogText("#3: 0.100 < 0D \nthe second process\n");
    unit->line().LogFlush();
    EXPECT_EQ(FileText(usual), before);
    EXPECT_NE(FileText(SerialLog::WrittenPath()).find("the second process"), std::string::npos);
  }
  EXPECT_FALSE(SerialLog::Elsewhere());
  EXPECT_TRUE(SerialLog::WrittenPath().empty());
  platform::LockedFileClose(held);
  EXPECT_EQ(FileText(usual), before);

  // Free again: the next session has the usual file, and the earlier one becomes the previous.
  Session("a later session");
  EXPECT_FALSE(SerialLog::Elsewhere());
  EXPECT_NE(SerialLogText(folder.Path()).find("a later session"), std::string::npos);
  EXPECT_EQ(FileText(folder.Path() + "/" + SerialLog::kPreviousFileName), before);
}

// Another process moving the previous logs along holds the newest one; when it does not let go,
// the old log cannot be kept whole beside the new, so the new session goes on after it instead.
TEST(SerialLogFiles, AnOldLogThatCannotBeKeptIsNeverEmptied) {
  ScratchFolder folder("quaverton-log-files-");
  UseProfileFolder(folder.Path());
  Session("the session to keep");
  const std::string previous = folder.Path() + "/" + SerialLog::kPreviousFileName;
  platform::FileLock outcome = platform::FileLock::kFailed;
  platform::LockedFileHandle held = platform::LockedFileOpen(previous.c_str(), &outcome);
  ASSERT_EQ(outcome, platform::FileLock::kHeld);
  Session("the new session");
  platform::LockedFileClose(held);

  const std::string text = SerialLogText(folder.Path());
  const std::size_t kept = text.find("the session to keep");
  ASSERT_NE(kept, std::string::npos) << text;
  EXPECT_NE(text.find("the new session", kept), std::string::npos) << text;
}

// Anyone who can write the profile folder can put a link where a log goes. It is never followed:
// what it leads to stays as it was (or is not there, as before), the link stays, the session logs
// nowhere, and the refusal names the link.
TEST(SerialLogFiles, ALinkInPlaceOfALogIsNeverFollowed) {
  struct Case {
    const char* what;
    const char* linkName;
    bool targetThere;  // else the link leads nowhere: nothing may be made there either
  };
  const Case cases[] = {
      {"the log, to a file", SerialLog::kFileName, true},
      {"the log, to nothing", SerialLog::kFileName, false},
      {"the previous log, to a file", SerialLog::kPreviousFileName, true},
      {"the previous log, to nothing", SerialLog::kPreviousFileName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder("quaverton-log-files-");
    ScratchFolder elsewhere("quaverton-log-target-");
    UseProfileFolder(folder.Path());
    const std::string target = elsewhere.Path() + "/precious.txt";
    if (c.targetThere) std::ofstream(target, std::ios::binary) << "precious\n";
    // For the previous log: a session worth keeping, so that the next one rotates it.
    if (std::string(c.linkName) == SerialLog::kPreviousFileName) Session("the session to keep");
    const std::string logBefore = FileText(SerialLogPath(folder.Path()));
    const std::string link = folder.Path() + "/" + c.linkName;
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    {
      ControllerUnit unit;
      EXPECT_FALSE(unit.line().HasLog());
      unit.line().LogText("#3: 0.100 < 0D \nnot to be written\n");
      unit.line().LogFlush();
    }
    std::string refused;
    EXPECT_EQ(SerialLog::LastRefusal(&refused), SerialLog::Refusal::kLink);
    EXPECT_EQ(refused, link);
    struct stat entry;
    EXPECT_TRUE(::lstat(link.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode));
    if (c.targetThere) {
      EXPECT_EQ(FileText(target), "precious\n");
    } else {
      EXPECT_NE(::lstat(target.c_str(), &entry), 0);
    }
    if (std::string(c.linkName) != SerialLog::kFileName) {
      EXPECT_EQ(FileText(SerialLogPath(folder.Path())), logBefore);  // nor is the log emptied
    }
  }
}

}  // namespace
}  // namespace quaverton::testing
