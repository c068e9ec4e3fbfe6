// Serial device on a pty: the line set-up as the kernel reports it, byte time-outs, error codes.
//
// Reads the settings back with termios2, the only view that shows a speed like 128000; that
// header clashes with <termios.h>, so its pty comes from a fixture that uses posix_openpt alone.
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "pty_port_fixture.h"

namespace quaverton::platform {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using SerialDeviceTest = PtyPortFixture<>;

TEST_F(SerialDeviceTest, OpenSetsARaw8N1LineAt128000Baud) {
  ASSERT_EQ(SerialOpen("COM4", 128000, &handle_), 0);
  struct termios2 line {};
  ASSERT_EQ(::ioctl(static_cast<int>(handle_), TCGETS2, &line), 0);
  // BOTHER means the speed is a plain number in c_ospeed and c_ispeed instead of one of the fixed
  // B constants, which have none for 128000.
  EXPECT_EQ(line.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
  EXPECT_EQ(line.c_ospeed, 128000u);
  EXPECT_EQ(line.c_ispeed, 128000u);
  EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // No parity, one stop bit, no hardware flow control, and no drop of the modem lines on close.
  EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS | HUPCL), 0u);
  EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // With these off, bytes arrive unaltered: 0x0D is not turned into 0x0A, and 0x11 and 0x13 are
  // not taken as flow control.
  EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(line.c_oflag & OPOST, 0u);
  EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // With both at zero a read returns at once with whatever is there. VTIME counts tenths of a
  // second, so the wait of about 20 ms tested below cannot come from the line settings.
  EXPECT_EQ(line.c_cc[VMIN], 0);
  EXPECT_EQ(line.c_cc[VTIME], 0);
  EXPECT_EQ(::fcntl(static_cast<int>(handle_), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(SerialDeviceTest, ReadOnASilentLineGivesUpAfterAbout20Ms) {
  ASSERT_EQ(SerialOpen("COM4", 128000, &handle_), 0);
  std::uint8_t byte = 0;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    // Zero means that no byte came in time; a failed line gives -1 instead.
    EXPECT_EQ(SerialReadByte(handle_, &byte), 0);
    const double elapsedMs = MsSince(start);
    EXPECT_GE(elapsedMs, 19.0);
    EXPECT_LT(elapsedMs, 20.0 + 80.0);
  }
}

TEST_F(SerialDeviceTest, WriteToAPeerThatNeverReadsGivesUpInsteadOfBlocking) {
  ASSERT_EQ(SerialOpen("COM4", 128000, &handle_), 0);
  int result = 1;
  int written = 0;
  double lastCallMs = 0;
  // Nothing reads the master, so the pty's buffer fills until a write gives up. The cap ends the
  // loop if writes keep succeeding, and the result of 1 then fails the check below. The time kept
  // is that of the last call, the one that gave up.
  while (result == 1 && written < 1000000) {
    const Clock::time_point start = Clock::now();
    result = SerialWriteByte(handle_, 0x55);
    lastCallMs = MsSince(start);
    written += result == 1 ? 1 : 0;
  }
  EXPECT_EQ(result, 0) << "after " << written << " bytes";
  EXPECT_GE(lastCallMs, 19.0);
  EXPECT_LT(lastCallMs, 20.0 + 80.0);
}

// The hang-up shows before any byte is tried, and the next read and write fail.
TEST_F(SerialDeviceTest, HangUpShowsAtOnceAndFailsTheNextReadAndWrite) {
  ASSERT_EQ(SerialOpen("COM4", 128000, &handle_), 0);
  EXPECT_TRUE(SerialPresent(handle_));
  ::close(master_);
  // Keeps TearDown from closing the same number again, which might by then belong to another
  // descriptor.
  master_ = -1;
  EXPECT_FALSE(SerialPresent(handle_));
  std::uint8_t byte = 0;
  EXPECT_EQ(SerialReadByte(handle_, &byte), -1);
  EXPECT_EQ(SerialWriteByte(handle_, 0x55), -1);
  EXPECT_EQ(LastErrorCode(), kErrorGenFailure);
}

TEST_F(SerialDeviceTest, NoHandleFailsAtOnce) {
  std::uint8_t byte = 0;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(SerialReadByte(kNoSerial, &byte), -1);
  EXPECT_EQ(SerialWriteByte(kNoSerial, byte), -1);
  EXPECT_FALSE(SerialPresent(kNoSerial));
  // Under the 20 ms of a single byte time-out, so neither call can have waited for a line.
  EXPECT_LT(MsSince(start), 10.0);
  SerialPurge(kNoSerial);
  SerialClose(kNoSerial);
}

TEST_F(SerialDeviceTest, LastErrorCodeBelongsToTheFailingThread) {
  // The port folder holds a link for COM4 only, so this name leads to nothing.
  EXPECT_EQ(SerialOpen("COM9", 128000, &handle_), kErrorFileNotFound);
  EXPECT_EQ(LastErrorCode(), kErrorFileNotFound);
  // Starts at -1, so a zero can only have come from the other thread, which had no failure of its
  // own.
  std::int32_t seenElsewhere = -1;
  std::thread other([&] { seenElsewhere = LastErrorCode(); });
  other.join();
  EXPECT_EQ(seenElsewhere, 0);
}

}  // namespace
}  // namespace quaverton::platform
