// Platform services: port and profile folders from the environment, mutex, threads, clock.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace quaverton::platform {
namespace {

// Sets or unsets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The old value is copied into a string before anything changes, because the pointer from getenv
  // may no longer be valid once setenv or unsetenv runs. A variable that was not set is saved as
  // nullopt, so the destructor can tell it from one that was set but empty.
  void Set(const char* variable, const std::optional<std::string>& value) {
    const char* old = std::getenv(variable);
    saved_.push_back({variable, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(variable, value->c_str(), 1);
    } else {
      ::unsetenv(variable);
    }
  }
  ~ScopedEnv() {
    // Undone last to first: if a test sets the same variable twice, the value saved first is put
    // back last, which leaves the one from before the test.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// In the two optional fields nullopt unsets the variable and "" sets it to nothing. An empty
// expected path means that no device path may come back.
struct PathCase {
  std::optional<std::string> portDir;
  std::optional<std::string> home;
  const char* portName;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. The null port
// name needs its own text, since streaming a null char pointer is undefined.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << "dir " << c.portDir.value_or("(unset)") << ", home " << c.home.value_or("(unset)")
      << ", " << (c.portName ? c.portName : "(null)");
}

class DevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DevicePathTest, ResolvesOnlyComNamesInThePortFolder) {
  const PathCase& c = GetParam();
  ScopedEnv env;
  env.Set("QUAVERTON_PORT_DIR", c.portDir);
  env.Set("HOME", c.home);
  EXPECT_EQ(SerialDevicePath(c.portName), c.expected);
}

// An empty port folder counts as unset and falls back to the home folder; with neither there is no
// path. Numbers run from 1 to 255 without leading zeros, so COM0, COM256 and COM007 are refused,
// as is anything before or after the number.
INSTANTIATE_TEST_SUITE_P(
    Names, DevicePathTest,
    ::testing::Values(PathCase{"/p", "/h", "COM3", "/p/COM3"},
                      PathCase{"/p", "/h", "COM255", "/p/COM255"},
                      PathCase{"", "/h", "COM1", "/h/.quaverton/ports/COM1"},
                      PathCase{std::nullopt, "/h", "COM12", "/h/.quaverton/ports/COM12"},
                      PathCase{std::nullopt, std::nullopt, "COM1", ""},
                      PathCase{"/p", "/h", "COM0", ""}, PathCase{"/p", "/h", "COM256", ""},
                      PathCase{"/p", "/h", "COM007", ""}, PathCase{"/p", "/h", "COM1x", ""},
                      PathCase{"/p", "/h", "COM-1", ""}, PathCase{"/p", "/h", "COM", ""},
                      PathCase{"/p", "/h", "/dev/tty", ""}, PathCase{"/p", "/h", "COM1/..", ""},
                      PathCase{"/p", "/h", nullptr, ""}));

struct ProfileCase {
  std::optional<std::string> userProfile;
  std::optional<std::string> home;
  std::string expected;
};

void PrintTo(const ProfileCase& c, std::ostream* os) {
  *os << "USERPROFILE " << c.userProfile.value_or("(unset)") << ", HOME "
      << c.home.value_or("(unset)");
}

class ProfileFolderTest : public ::testing::TestWithParam<ProfileCase> {};

// Both variables are set or unset in every case, so the result never depends on the environment
// the tests are started from.
TEST_P(ProfileFolderTest, PrefersUserProfileThenHome) {
  ScopedEnv env;
  env.Set("USERPROFILE", GetParam().userProfile);
  env.Set("HOME", GetParam().home);
  EXPECT_EQ(ProfileFolder(), GetParam().expected);
}

// An empty USERPROFILE is passed over just like a missing one, and the result is empty once HOME
// gives nothing either.
INSTANTIATE_TEST_SUITE_P(Variables, ProfileFolderTest,
                         ::testing::Values(ProfileCase{"/u", "/h", "/u"},
                                           ProfileCase{"", "/h", "/h"},
                                           ProfileCase{std::nullopt, "/h", "/h"},
                                           ProfileCase{std::nullopt, "", ""},
                                           ProfileCase{std::nullopt, std::nullopt, ""}));

// The owner may wait again (as on Windows), and others get the mutex only after as many releases.
TEST(Mutex, OwnerWaitsAgainAndOthersWaitForEveryRelease) {
  MutexHandle mutex = MutexCreate("QUAVERTON_TEST_MUTEX");
  ASSERT_NE(mutex, nullptr);
  MutexWait(mutex);
  MutexWait(mutex);
  std::atomic<bool> taken{false};
  // This thread blocks in the MutexLock constructor until the main thread has given up every hold,
  // so the flag turns true only after that.
  std::thread other([&] {
    MutexLock lock(mutex);
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken);
  // Two waits less this release leave one hold. The try below makes it two again, which is why two
  // more releases are needed before the other thread can be joined.
  MutexRelease(mutex);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(taken) << "one release freed a mutex owned twice";
  // A try by the owner succeeds and counts like a wait; a try by another thread fails at once.
  ASSERT_TRUE(MutexTryWait(mutex));
  bool otherTook = true;
  // Joined on the spot, so the result can be read without a race. A try that blocked would hang
  // here, because the main thread still holds the mutex.
  std::thread([&] { otherTook = MutexTryWait(mutex); }).join();
  EXPECT_FALSE(otherTook);
  MutexRelease(mutex);
  MutexRelease(mutex);
  other.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(MutexTryWait(nullptr));
  MutexClose(mutex);
}

struct ThreadProbe {
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
  bool raise = false;
};

unsigned ProbeEntry(void* argument) {
  ThreadProbe* probe = static_cast<ThreadProbe*>(argument);
  ++probe->runs;
  // Long enough that a join returning early would find the finished flag still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Set before the throw, so the raising probe also shows that its function ran this far.
  probe->finished = true;
  if (probe->raise) throw std::runtime_error("thread function failed");
  return 0;
}

TEST(Thread, StartsWithTheArgumentAndJoinWaitsForTheEnd) {
  ThreadProbe first;
  ThreadProbe second;
  second.raise = true;  // must end the thread, not the process
  std::uint32_t firstId = 0;
  std::uint32_t secondId = 0;
  ThreadHandle a = ThreadStart(ProbeEntry, &first, &firstId);
  ThreadHandle b = ThreadStart(ProbeEntry, &second, &secondId);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(firstId, 0u);
  EXPECT_NE(secondId, 0u);
  EXPECT_NE(firstId, secondId);
  ThreadJoin(a);
  ThreadJoin(b);
  EXPECT_TRUE(first.finished);
  EXPECT_TRUE(second.finished);
  EXPECT_EQ(first.runs, 1);

  // Starts at a value other than zero, so the check proves that a refused start clears the id.
  std::uint32_t noId = 7;
  EXPECT_EQ(ThreadStart(nullptr, nullptr, &noId), nullptr);
  EXPECT_EQ(noId, 0u);
}

// Receive budgets are measured on this clock while the thread sleeps in the driver: processor
// time would stand still there.
TEST(Clock, CountsWallTimeWhileTheThreadSleeps) {
  const double start = MonotonicSeconds();
  SleepMs(200);
  const double elapsed = MonotonicSeconds() - start;
  // Slightly under the 200 ms asked for, to allow for rounding; the upper bound leaves room for a
  // busy machine.
  EXPECT_GE(elapsed, 0.195);
  EXPECT_LT(elapsed, 0.5);
  EXPECT_GE(start, 0.0);
}

}  // namespace
}  // namespace quaverton::platform
