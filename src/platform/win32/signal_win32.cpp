// Win32 wake-up signal: an unnamed auto-reset event.
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace quaverton::platform {

struct SignalObject {
  HANDLE event;
};

SignalHandle SignalCreate() {
  const HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return nullptr;
  SignalObject* signal = new (std::nothrow) SignalObject{event};
  if (signal == nullptr) ::CloseHandle(event);
  return signal;
}

void SignalRaise(SignalHandle signal) {
  if (signal != nullptr) ::SetEvent(signal->event);
}

bool SignalWait(SignalHandle signal, std::int32_t ms) {
  if (signal == nullptr) {
    SleepMs(ms);
    return false;
  }
  return ::WaitForSingleObject(signal->event, ms > 0 ? static_cast<DWORD>(ms) : 0) ==
         WAIT_OBJECT_0;
}

void SignalClose(SignalHandle signal) {
  if (signal == nullptr) return;
  ::CloseHandle(signal->event);
  delete signal;
}

}  // namespace quaverton::platform
