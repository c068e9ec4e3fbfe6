// Locked files: one open holds the file, every other open (in this process or another) is told
// it is in use, and opening never empties what is there.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "support/scratch_folder.h"

namespace quaverton::platform {
namespace {

std::string ReadAll(LockedFileHandle file) {
  std::string text;
  char chunk[7];  // small, so that reads from an offset are exercised
  long long got;
  while ((got = LockedFileRead(file, static_cast<long long>(text.size()), chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(LockedFile, OneOpenHoldsItAndOpeningKeepsWhatIsThere) {
  testing::ScratchFolder folder("quaverton-locked-file-");
  const std::string path = folder.Path() + "/log.txt";
  { std::FILE* f = std::fopen(path.c_str(), "wb"); std::fputs("kept\n", f); std::fclose(f); }

  FileLock outcome = FileLock::kFailed;
  LockedFileHandle first = LockedFileOpen(path.c_str(), &outcome);
  ASSERT_EQ(outcome, FileLock::kHeld);
  EXPECT_EQ(ReadAll(first), "kept\n");
  EXPECT_TRUE(LockedFileAppend(first, "more\n", 5));
  EXPECT_EQ(ReadAll(first), "kept\nmore\n");

  EXPECT_EQ(LockedFileOpen(path.c_str(), &outcome), nullptr);
  EXPECT_EQ(outcome, FileLock::kInUse);

  // Another process is refused as well, while this one holds it.
  const pid_t child = ::fork();
  if (child == 0) {
    FileLock there = FileLock::kFailed;
    LockedFileOpen(path.c_str(), &there);
    ::_exit(there == FileLock::kInUse ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process got the lock";

  EXPECT_TRUE(LockedFileEmpty(first));
  EXPECT_TRUE(LockedFileAppend(first, "anew\n", 5));
  EXPECT_EQ(ReadAll(first), "anew\n");
  LockedFileClose(first);

  LockedFileHandle again = LockedFileOpen(path.c_str(), &outcome);
  EXPECT_EQ(outcome, FileLock::kHeld);
  EXPECT_EQ(ReadAll(again), "anew\n");
  LockedFileClose(again);

  EXPECT_EQ(LockedFileOpen((folder.Path() + "/missing/log.txt").c_str(), &outcome), nullptr);
  EXPECT_EQ(outcome, FileLock::kFailed);
  ASSERT_EQ(::mkdir((folder.Path() + "/sub").c_str(), 0700), 0);
  EXPECT_EQ(FolderFiles(folder.Path().c_str()), std::vector<std::string>{"log.txt"});  // no folders
}

// Whatever else carries the name is refused without being followed or opened for writing: a
// link (to a file, or to nothing), a folder, a FIFO (whose open would otherwise block). A link is
// no plain file in a listing either, and removing it leaves what it leads to.
TEST(LockedFile, NothingButAPlainFileIsOpened) {
  testing::ScratchFolder folder("quaverton-locked-file-");
  const std::string target = folder.Path() + "/target.txt";
  { std::FILE* f = std::fopen(target.c_str(), "wb"); std::fputs("kept\n", f); std::fclose(f); }
  const std::string toFile = folder.Path() + "/to-file";
  const std::string toNothing = folder.Path() + "/to-nothing";
  const std::string sub = folder.Path() + "/sub";
  const std::string fifo = folder.Path() + "/fifo";
  ASSERT_EQ(::symlink(target.c_str(), toFile.c_str()), 0);
  ASSERT_EQ(::symlink((folder.Path() + "/nothing.txt").c_str(), toNothing.c_str()), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {toFile, toNothing, sub, fifo}) {
    FileLock outcome = FileLock::kHeld;
    EXPECT_EQ(LockedFileOpen(path.c_str(), &outcome), nullptr) << path;
    EXPECT_EQ(outcome, FileLock::kNotAFile) << path;
    EXPECT_TRUE(PathTaken(path.c_str())) << path;
    EXPECT_EQ(PlainFileSize(path.c_str()), -1) << path;  // nor is its size that of the target
  }
  EXPECT_EQ(PlainFileSize(target.c_str()), 5);
  EXPECT_EQ(PlainFileSize((folder.Path() + "/nothing.txt").c_str()), -1);
  EXPECT_FALSE(PathTaken((folder.Path() + "/nothing.txt").c_str()));  // not made through the link
  EXPECT_EQ(FolderFiles(folder.Path().c_str()), std::vector<std::string>{"target.txt"});
  EXPECT_TRUE(RemoveFile(toFile.c_str()));
  EXPECT_FALSE(PathTaken(toFile.c_str()));
  FileLock outcome = FileLock::kFailed;
  LockedFileHandle file = LockedFileOpen(target.c_str(), &outcome);
  ASSERT_EQ(outcome, FileLock::kHeld);
  EXPECT_EQ(ReadAll(file), "kept\n");
  EXPECT_EQ(LockedFileSize(file), 5);
  LockedFileClose(file);
}

}  // namespace
}  // namespace quaverton::platform
