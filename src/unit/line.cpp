// The line's lifecycle: its mutex, its name, its port and the timer resolution it needs.
#include "unit/line.h"

#include <cstdio>

#include "platform/platform.h"

namespace quaverton {

bool Line::CreateMutex(std::int32_t portNumber) {
  char name[64];
  std::snprintf(name, sizeof name, "QUAVERTON_COMM_MUTEX_%d_%d",
                static_cast<int>(platform::ProcessId()), static_cast<int>(portNumber));
  return mutex_.Create(name);
}

void Line::Name(std::int32_t portNumber) {
  {
    MutexHold hold(mutex_);
    port_.ClosePort();
  }
  std::snprintf(portName_, sizeof portName_, "COM%d", static_cast<int>(portNumber));
  portNumber_ = portNumber;
}

std::int32_t Line::Open(const char* path, std::int32_t portNumber, std::uint32_t baud) {
  std::int32_t opened = 0;
  {
    MutexHold hold(mutex_);  // no poller yet: taken for what the line's rules say
    opened = port_.OpenPort(path, baud);
  }
  if (opened == 0 && !fineTimer_) {
    platform::FineTimerHold();
    fineTimer_ = true;
  }
  // The path may be the line's own name: it is copied (cut to the name's room) only when it is
  // another.
  if (path != portName_) std::snprintf(portName_, sizeof portName_, "%s", path);
  portNumber_ = portNumber;
  return opened;
}

void Line::Close() {
  {
    MutexHold hold(mutex_);  // the poller has stopped: taken for what the line's rules say
    port_.ClosePort();
  }
  mutex_.Close();
  if (log_ != nullptr) CloseLog();
  if (fineTimer_) platform::FineTimerRelease();
  fineTimer_ = false;
}

}  // namespace quaverton
