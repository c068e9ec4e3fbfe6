// The quaverton-sim program: options, the ready line, the link, commands on standard input and
// the ways it ends.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "raw_client.h"
#include "support/scratch_folder.h"

namespace quaverton::sim::test {
namespace {

using quaverton::testing::ScratchFolder;

#ifndef QUAVERTON_SIM_PROGRAM
#define QUAVERTON_SIM_PROGRAM ""
#endif

// One quaverton-sim child with pipes on its standard input, output and error.
class SimProcess {
 public:
  // A child that Wait has already reaped has pid_ at -1 and is left alone. Any other is killed and
  // then waited for, so that a failed test leaves neither a running program nor a zombie.
  ~SimProcess() {
    CloseInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
      if (fd >= 0) ::close(fd);
  }

  // The pipes are close-on-exec so that a child started later does not inherit another child's
  // pipe ends. If it held the write end of a sibling's input, CloseInput would no longer bring
  // that sibling its end of file. dup2 clears the flag on descriptors 0 to 2, which therefore
  // survive the exec. A failed exec ends the child with 127 through _exit, so it never returns
  // into the test code.
  bool Start(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // execv wants writable char pointers and a null at the end of the list. The pointers lead
      // into program and copy, which must stay alive and unchanged until the exec.
      std::vector<char*> argv;
      std::string program = QUAVERTON_SIM_PROGRAM;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // With the child's ends closed in this process, reading out_ or err_ reaches end of file once
    // the child has gone.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    return true;
  }

  bool Send(const std::string& line) {
    std::string s = line + "\n";
    return ::write(in_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  }
  // Resetting in_ makes a second call harmless: the destructor calls this again after a test has
  // done so. End of input is also one of the ways to make the program finish.
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  /// The next line of standard output, or "" when none came within `timeoutMs`.
  std::string ReadLine(int timeoutMs = 3000) {
    // One deadline covers all the reads, so output that trickles in without a newline cannot
    // extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // The buffer is searched before polling because one read may bring several lines. Polling
      // first could time out with a whole line already in hand.
      std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "";
      pollfd p{out_, POLLIN, 0};
      // On a timeout a partial line stays in buffer_ for the next call or for Output.
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buf[1024];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  /// Lines of output up to the closing "ok" or "error: ..." of one command.
  std::vector<std::string> Command(const std::string& line) {
    // Each line has its own 3 s timeout. A blank line looks like a timeout to this loop and would
    // end it early. Without a closing line the result holds whatever came, and it is empty when
    // the program ended without a word, as after "quit".
    std::vector<std::string> lines;
    if (!Send(line)) return lines;
    for (std::string l = ReadLine(); !l.empty(); l = ReadLine()) {
      lines.push_back(l);
      if (l == "ok" || l.rfind("error:", 0) == 0) break;
    }
    return lines;
  }

  // Blocks until end of file, so call it once the child has ended; the tests call Wait first.
  std::string ReadAll(int fd) {
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      all.append(buf, static_cast<std::size_t>(n));
    return all;
  }
  // Text that ReadLine took from the pipe but did not hand out comes first, which keeps the output
  // in order.
  std::string Output() { return buffer_ + ReadAll(out_); }
  std::string Errors() { return ReadAll(err_); }

  /// Exit status, or -1 when it did not end within `timeoutMs`.
  int Wait(int timeoutMs = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polling with WNOHANG every 10 ms keeps the timeout in force, where a plain waitpid would
    // block for as long as the child runs.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // Once reaped, the process id may be reused by the system, so the destructor must not
        // signal it.
        pid_ = -1;
        // Death by a signal gives 128 plus its number, e.g. 137 for SIGKILL (9), so it cannot pass
        // for a normal exit with 0 or 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Call it between a successful Start and the Wait that reaps the child: kill with a pid of -1
  // addresses every process the caller may signal.
  void Signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string buffer_;
};

// Starts the program on dir/COM<com> and returns the pty path of its ready line ("" if none).
std::string StartReady(SimProcess& p, const std::string& dir, int com,
                       std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--port-dir", dir, "--com", std::to_string(com)};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!p.Start(args)) return "";
  std::smatch m;
  // The match results point into this string, so it has to be a named variable that outlives m.
  std::string line = p.ReadLine(5000);
  std::regex ready("ready COM" + std::to_string(com) + " (/dev/pts/[0-9]+)");
  return std::regex_match(line, m, ready) ? m[1].str() : "";
}

// lstat looks at the link itself, so a dangling link still counts as present.
// std::filesystem::exists follows the link and would report it as missing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A SimProcess local to a test body is destroyed before the fixture's dir_, so the child has ended
// by the time the folder object goes.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(QUAVERTON_SIM_PROGRAM).empty()) GTEST_SKIP() << "quaverton-sim not built";
    ASSERT_FALSE(dir_.Path().empty());
  }
  ScratchFolder dir_{"quaverton-simprog-"};
};

TEST_F(ProgramTest, HelpDocumentsEveryOptionAndCommand) {
  SimProcess p;
  ASSERT_TRUE(p.Start({"--help"}));
  // Nothing reads the pipe during this wait, so the help text has to fit in the pipe's buffer or
  // the child would block while writing.
  EXPECT_EQ(p.Wait(), 0);
  std::string help = p.Output();
  for (const char* word :
       {"--port-dir", "--com", "--firmware", "--fw-major", "--fw-minor", "--devices", "--active",
        "--pos", "--speed", "--um-per-step", "--ack-immediate", "--action-delay", "--home",
        "--work", "--centre", "--packet-interval", "--frame-gap", "knob", "silent",
        "silent-letter", "truncate", "extra", "garbage", "delay", "byte-gap", "for-frames", "u-zero", "k-zero", "healthy",
        "drop", "restore", "restart", "state", "frames", "replies", "clear", "help", "quit",
        "default 3.30", "default 3000"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
}

TEST_F(ProgramTest, RefusesBadOptionsWithoutMakingALink) {
  const std::vector<std::vector<std::string>> bad = {
      {},                                   // no --com
      {"--com", "0"},
      {"--com", "3", "--firmware", "3"},
      {"--com", "3", "--firmware", "3.3G"},
      {"--com", "3", "--devices", "1,5"},
      {"--com", "3", "--pos", "5:1,2,3"},
      {"--com", "3", "--pos", "1:1,2"},
      {"--com", "3", "--pos", "1:1,2,400001"},
      {"--com", "3", "--speed", "-1"},
      {"--com", "3", "--action-delay", "-5"},
      {"--com", "3", "--active"},
      {"--com", "3", "--bogus", "1"},
  };
  for (const auto& args : bad) {
    // The scratch folder is passed in each run, so a link made in spite of a bad option would show
    // in the emptiness check at the end.
    std::vector<std::string> all = {"--port-dir", dir_.Path()};
    all.insert(all.end(), args.begin(), args.end());
    SimProcess p;
    ASSERT_TRUE(p.Start(all));
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // Status 1 is the program's own refusal; a failed exec would give 127 and a crash 128 or more.
    EXPECT_EQ(p.Wait(), 1) << joined;
    EXPECT_NE(p.Errors().find("quaverton-sim:"), std::string::npos) << joined;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(ProgramTest, AnswersOnItsLinkAndReportsItsState) {
  SimProcess p;
  std::string pty = StartReady(p, dir_.Path(), 5,
                               {"--firmware", "1.0", "--devices", "2,3", "--active", "2", "--pos",
                                "2:1000,2000,3000", "--pos", "3:7,8,9"});
  ASSERT_FALSE(pty.empty());
  const std::string link = dir_.Path() + "/COM5";
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), pty);

  RawClient client;
  ASSERT_TRUE(client.Open(link));
  // Firmware 1.0 sends 13 bytes with no device number in front; asking for 14 lets a surplus byte
  // show. The words are little-endian: 1000 is 0x3E8, hence E8 03 00 00.
  EXPECT_EQ(ToHex(client.Ask({'C'}, 14, 400)), "E8 03 00 00 D0 07 00 00 B8 0B 00 00 0D");
  // Device 1 is not connected, so selecting it gets no answer. The next frame selects device 3,
  // which is why the state below reports "active 3".
  EXPECT_TRUE(client.Ask({'I', 1}, 1, 300).empty());
  EXPECT_EQ(ToHex(client.Ask({'I', 3}, 2, 300)), "03");

  std::vector<std::string> state = p.Command("state");
  auto has = [&state](const std::string& line) {
    return std::find(state.begin(), state.end(), line) != state.end();
  };
  EXPECT_TRUE(has("line up " + pty));
  EXPECT_TRUE(has("firmware 1.00"));
  EXPECT_TRUE(has("active 3"));
  EXPECT_TRUE(has("device 1 absent 160000 160000 80000 idle"));
  EXPECT_TRUE(has("device 2 connected 1000 2000 3000 idle"));
  EXPECT_TRUE(has("device 3 connected 7 8 9 idle"));
  EXPECT_TRUE(has("faults none"));
  EXPECT_EQ(state.back(), "ok");

  std::vector<std::string> frames = p.Command("frames");
  // Three frames and the closing "ok": the unanswered selection of device 1 is recorded as well.
  ASSERT_EQ(frames.size(), 4u);
  // The two times vary from run to run, so their form is checked and the frame bytes alone are
  // captured for comparison.
  std::regex frame("frame [0-9]+\\.[0-9]{6} [0-9]+\\.[0-9]{6} (.*)");
  std::vector<std::string> hex;
  for (std::size_t i = 0; i < 3; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(frames[i], m, frame)) << frames[i];
    hex.push_back(m[1].str());
  }
  EXPECT_EQ(hex, (std::vector<std::string>{"43", "49 01", "49 03"}));
  EXPECT_EQ(p.Command("clear").back(), "ok");
  EXPECT_EQ(p.Command("frames"), std::vector<std::string>{"ok"});
  EXPECT_EQ(p.Command("frobnicate").back().rfind("error:", 0), 0u);

  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(Exists(link));
}

TEST_F(ProgramTest, KnobFaultsAndLineFromStandardInput) {
  SimProcess p;
  std::string pty = StartReady(p, dir_.Path(), 9);
  ASSERT_FALSE(pty.empty());
  const std::string link = dir_.Path() + "/COM9";
  RawClient client;
  ASSERT_TRUE(client.Open(link));

  EXPECT_EQ(p.Command("knob 4800 0 -80000").back(), "ok");  // the active device; Z takes 1.67 s
  EXPECT_EQ(p.Command("knob 7 1 1 1").back().rfind("error:", 0), 0u);
  std::vector<std::string> state = p.Command("state");
  EXPECT_NE(std::find(state.begin(), state.end(), "device 2 connected 160000 160000 80000 idle"),
            state.end());
  // This has to run while Z is still travelling, within 1.67 s of the knob command.
  Counts moving = AskPosition(client, 3);
  EXPECT_LT(moving.z, 80000u);

  EXPECT_EQ(p.Command("silent-letter K").back(), "ok");
  EXPECT_TRUE(client.Ask({'K'}, 4, 300).empty());
  EXPECT_EQ(p.Command("garbage AA 55").back(), "ok");
  // Two garbage bytes precede the normal six-byte reply. The silence set for K does not affect U,
  // and "healthy" then lifts both faults.
  EXPECT_EQ(ToHex(client.Ask({'U'}, 8, 300)), "AA 55 02 01 01 00 00 0D");
  EXPECT_EQ(p.Command("healthy").back(), "ok");
  EXPECT_EQ(ToHex(client.Ask({'K'}, 4, 300)), "01 30 03 0D");
  // The number counts the bytes cut from the end: 01 30 03 0D less three leaves 01.
  EXPECT_EQ(p.Command("truncate 3").back(), "ok");
  EXPECT_EQ(ToHex(client.Ask({'K'}, 4, 300)), "01");
  EXPECT_EQ(p.Command("truncate 0").back(), "ok");
  EXPECT_EQ(p.Command("u-zero on").back(), "ok");
  // Limits the fault to one frame: the first U reply starts with 00, the second with 02 again.
  EXPECT_EQ(p.Command("for-frames 1").back(), "ok");
  EXPECT_EQ(ToHex(client.Ask({'U'}, 6, 300)), "00 01 01 00 00 0D");
  EXPECT_EQ(ToHex(client.Ask({'U'}, 6, 300)), "02 01 01 00 00 0D");

  // 400 ms without power, then devices 1 and 3 connected. The state query must come within that
  // time to see "power off", yet it already lists the new set of devices.
  EXPECT_EQ(p.Command("restart 400 1,3").back(), "ok");
  EXPECT_EQ(p.Command("restart 1,3").back().rfind("error:", 0), 0u);
  state = p.Command("state");
  for (const char* line : {"power off", "active 1", "device 2 absent 160000 160000 80000 idle",
                           "device 3 connected 160000 160000 80000 idle"})
    EXPECT_NE(std::find(state.begin(), state.end(), line), state.end()) << line;
  EXPECT_TRUE(client.Ask({'K'}, 4, 200).empty());
  // Together with the 200 ms spent waiting for the unanswered K, this passes the 400 ms outage.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ToHex(client.Ask({'U'}, 6, 300)), "02 01 00 01 00 0D");

  EXPECT_EQ(p.Command("drop").back(), "ok");
  // The bytes don't matter here; the read gives the client the chance to notice that the line has
  // gone.
  client.Read(1, 300);
  EXPECT_TRUE(client.LineFailed());
  EXPECT_FALSE(std::filesystem::exists(link));  // dangling
  std::vector<std::string> restored = p.Command("restore");
  // One line names the new pty and the other is "ok". The link must lead to that pty, and a new
  // client is opened because the first one's line has failed.
  ASSERT_EQ(restored.size(), 2u);
  std::string fresh = restored[0].substr(std::string("line ").size());
  EXPECT_EQ(std::filesystem::read_symlink(link).string(), fresh);
  RawClient again;
  ASSERT_TRUE(again.Open(link));
  EXPECT_EQ(ToHex(again.Ask({'K'}, 4, 300)), "01 30 03 0D");
  EXPECT_EQ(p.Command("quit"), std::vector<std::string>{});
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(Exists(link));
}

class ProgramSignalTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramSignalTest, EndsOnTheSignalAndRemovesItsLink) {
  SimProcess p;
  ASSERT_FALSE(StartReady(p, dir_.Path(), 2).empty());
  ASSERT_TRUE(Exists(dir_.Path() + "/COM2"));
  p.Signal(GetParam());
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(Exists(dir_.Path() + "/COM2"));
}

// sigabbrev_np gives the name without its prefix, e.g. "TERM", which suits a test name of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(ProgramTest, EightRunSideBySide) {
  SimProcess sims[8];
  for (int i = 0; i < 8; ++i) {
    std::string pos = "1:" + std::to_string(1000 * (i + 1)) + ",0,0";
    ASSERT_FALSE(StartReady(sims[i], dir_.Path(), i + 1, {"--pos", pos}).empty()) << i;
  }
  RawClient clients[8];
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(clients[i].Open(dir_.Path() + "/COM" + std::to_string(i + 1)));
    ASSERT_TRUE(clients[i].Send({'C'}));
  }
  for (int i = 0; i < 8; ++i) {  // all eight queries are in flight at once
    Bytes reply = clients[i].Read(14, 1000);
    ASSERT_EQ(reply.size(), 14u) << "COM" << i + 1;
    // The X count starts at offset 1, behind the device number. Each simulator has its own value,
    // 1000 to 8000, so a reply from the wrong one would show.
    EXPECT_EQ(WordAt(reply, 1), 1000u * static_cast<unsigned>(i + 1)) << "COM" << i + 1;
  }
  // All inputs are closed before the first wait, so the eight programs shut down side by side.
  for (SimProcess& p : sims) p.CloseInput();
  for (SimProcess& p : sims) EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

}  // namespace
}  // namespace quaverton::sim::test
