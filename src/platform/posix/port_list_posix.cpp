// POSIX list of serial ports: none is kept; every COMn name is looked up in the port folder, which
// costs a failed lookup for a name that is not there and opens nothing.
#include "platform/platform.h"

namespace quaverton::platform {

bool ListedSerialPorts(std::vector<std::int32_t>* numbers) {
  if (numbers != nullptr) numbers->clear();
  return false;
}

}  // namespace quaverton::platform
