// Which file a process's log goes to, and the previous logs it keeps: a log another open holds is
// never touched, a session that reached no controller empties no log, and the previous logs are
// kept by the room they take.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scratch_folder.h"
#include "support/serial_log_file.h"
#include "unit/controller_unit.h"
#include "transport/serial_log.h"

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

// Short sessions, more of them than a count of kept logs would allow, push none out: the size of
// the previous logs is what counts.
TEST(SerialLogFiles, EightShortSessionsAreAllKeptInOrder) {
  ScratchFolder folder("quaverton-log-files-");
  UseProfileFolder(folder.Path());
  for (int n = 1; n <= 8; ++n) Session("session " + std::to_string(n));

  EXPECT_NE(SerialLogText(folder.Path()).find("\nsession 8\n"), std::string::npos);
  EXPECT_NE(FileText(folder.Path() + "/" + SerialLog::kPreviousFileName).find("\nsession 7\n"),
            std::string::npos);
  const std::vector<std::string> older = OlderLogs(folder.Path());
  ASSERT_EQ(older.size(), 6u);
  for (std::size_t i = 0; i < older.size(); ++i) {
    const std::string text = FileText(folder.Path() + "/" + older[i]);
    EXPECT_NE(text.find("\nsession " + std::to_string(i + 1) + "\n"), std::string::npos)
        << older[i] << ":\n" << text;
    // Named by when the session began: the date of its header.
    EXPECT_EQ(older[i].compare(std::string(SerialLog::kOlderPrefix).size(), 2, "20"), 0) << older[i];
  }
}

// "yyyy-mm-dd_hh-mm-ss" of `when` in local time, as a previous log's name carries it.
std::string LocalStamp(std::time_t when) {
  char stamp[32] = "";
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", std::localtime(&when));
  return stamp;
}

// The previous log moving aside is named by when its session began, as its header gives it;
// one without a header, by when it was moved (local time).
TEST(SerialLogFiles, APreviousLogMovingAsideIsNamedByTheStartOfItsSession) {
  struct Case {
    const char* what;
    const char* head;   // the first line of the previous log
    const char* stamp;  // in its dated name; nullptr: the local time of the move
  };
  const Case cases[] = {
      {"January", "Version: v1.4.4, Time: Thu Jan  1 10:00:00 2026\n", "2026-01-01_10-00-00"},
      {"the month in between", "Version: v1.4.4, Time: Sat Jul  4 08:05:09 2026\n",
       "2026-07-04_08-05-09"},
      {"December", "Version: v1.4.4, Time: Wed Dec 31 23:59:59 2025\n", "2025-12-31_23-59-59"},
      {"no header", "#3: 0.100 > 43 \n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder("quaverton-log-files-");
    UseProfileFolder(folder.Path());
    const std::string previous = folder.Path() + "/" + SerialLog::kPreviousFileName;
    { std::ofstream(previous, std::ios::binary) << c.head << "#3: 0.100 < 0D \n"; }
    { std::ofstream(SerialLogPath(folder.Path()), std::ios::binary) << "#3: 0.100 < 0D \n"; }
    const std::string before = LocalStamp(std::time(nullptr));
    Session("the session");
    const std::string after = LocalStamp(std::time(nullptr));

    const std::vector<std::string> older = OlderLogs(folder.Path());
    ASSERT_EQ(older.size(), 1u);
    const std::string prefix = SerialLog::kOlderPrefix;
    ASSERT_EQ(older[0].size(), prefix.size() + std::string("0000-00-00_00-00-00.txt").size())
        << older[0];
    const std::string stamp = older[0].substr(prefix.size(), 19);
    if (c.stamp != nullptr) {
      EXPECT_EQ(stamp, c.stamp);
    } else {
      EXPECT_LE(before, stamp);
      EXPECT_LE(stamp, after);
    }
    EXPECT_EQ(FileText(folder.Path() + "/" + older[0]).rfind(c.head, 0), 0u);
  }
}

// A file of `megabytes` (sparse: it takes no room) in the profile folder.
void SizedFile(const std::string& path, long long megabytes) {
  { std::ofstream(path, std::ios::binary) << "Version: v1.4.4, Time: Thu Jan  1 10:00:00 2026\n"; }
  ASSERT_EQ(::truncate(path.c_str(), megabytes * 1000 * 1000), 0) << path;
}

// Older previous logs already there, by their day and size; after a session that keeps the log
// before it, the oldest go while all previous logs take more than 100 MB, and no others.
TEST(SerialLogFiles, TheOldestPreviousLogsGoWhileTheyTakeMoreThanTheirRoom) {
  struct Older {
    const char* day;
    long long megabytes;
  };
  struct Case {
    const char* what;
    std::vector<Older> older;
    std::vector<const char*> left;  // the days of those that stay
  };
  const Case cases[] = {
      {"all within the room", {{"2025-01-01", 60}, {"2025-01-02", 30}, {"2025-01-03", 9}},
       {"2025-01-01", "2025-01-02", "2025-01-03"}},
      {"the oldest goes", {{"2025-01-01", 60}, {"2025-01-02", 30}, {"2025-01-03", 20}},
       {"2025-01-02", "2025-01-03"}},
      {"the oldest two go, though the second is small",
       {{"2025-01-01", 1}, {"2025-01-02", 50}, {"2025-01-03", 60}, {"2025-01-04", 1}},
       {"2025-01-03", "2025-01-04"}},
      {"one larger than the room goes too", {{"2025-01-01", 5}, {"2025-01-02", 120}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder("quaverton-log-files-");
    UseProfileFolder(folder.Path());
    for (const Older& o : c.older) {
      SizedFile(folder.Path() + "/" + SerialLog::kOlderPrefix + o.day + "_10-00-00.txt", o.megabytes);
    }
    Session("kept");
    Session("its successor");
    Session("the present one");

    std::vector<std::string> left;
    for (const std::string& name : OlderLogs(folder.Path())) {
      if (name.compare(std::string(SerialLog::kOlderPrefix).size(), 4, "2025") == 0) {
        left.push_back(name.substr(std::string(SerialLog::kOlderPrefix).size(), 10));
      }
    }
    EXPECT_EQ(left, std::vector<std::string>(c.left.begin(), c.left.end()));
    // The sessions of this day are kept, the newest previous log whatever the room.
    const std::vector<std::string> older = OlderLogs(folder.Path());
    ASSERT_FALSE(older.empty());
    EXPECT_NE(FileText(folder.Path() + "/" + older.back()).find("\nkept\n"), std::string::npos);
    EXPECT_NE(FileText(folder.Path() + "/" + SerialLog::kPreviousFileName).find("its successor"),
              std::string::npos);
  }
}

// A session that talks to no controller (a failed open) empties no log and pushes no previous
// log out, in the usual file as in one beside it that a second process writes; the next session
// a controller answers keeps the old content whole, the failed open's lines after it.
TEST(SerialLogFiles, ASessionThatTalkedToNoControllerEmptiesNoLog) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "Quaverton_SerialLog_2.txt" : "Quaverton_SerialLog.txt");
    ScratchFolder folder("quaverton-log-files-");
    UseProfileFolder(folder.Path());
    Session("an earlier session");
    platform::LockedFileHandle held = nullptr;
    if (beside) {  // another process holds the usual log: the sessions write beside it
      Session("an earlier session beside");
      platform::FileLock outcome = platform::FileLock::kFailed;
      held = platform::LockedFileOpen(SerialLogPath(folder.Path()).c_str(), &outcome);
      ASSERT_EQ(outcome, platform::FileLock::kHeld);
      Session("the second process's session");
    }
    const std::string path =
        beside ? folder.Path() + "/Quaverton_SerialLog_2.txt" : SerialLogPath(folder.Path());
    const std::string previous = folder.Path() + "/" + SerialLog::kPreviousFileName;
    const std::string before = FileText(path);
    const std::string previousBefore = FileText(previous);
    ASSERT_FALSE(before.empty());

    {
      ControllerUnit unit;  // an open that found no controller
      ASSERT_TRUE(unit.line().Logging());
      EXPECT_EQ(SerialLog::WrittenPath(), path);
      unit.line().LogText("#5: 0.000 > 43 \n$ Timeout\n");
      unit.line().LogFlush();
    }
    const std::string after = FileText(path);
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << after;
    EXPECT_NE(after.find("#5: 0.000 > 43 \n$ Timeout\n", before.size()), std::string::npos);
    EXPECT_EQ(FileText(previous), previousBefore);

    Session("a session a controller answered");
    EXPECT_EQ(FileText(previous), after);
    EXPECT_NE(FileText(path).find("a session a controller answered"), std::string::npos);
    EXPECT_EQ(FileText(path).find("#5: 0.000"), std::string::npos);
    platform::LockedFileClose(held);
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
