// Construction of a unit record: every field its first value, then the serial log.
#include "unit/controller_unit.h"

namespace quaverton {

namespace {

template <typename T, std::size_t N>
void StoreAll(std::atomic<T> (&fields)[N], T value) {
  for (auto& field : fields) field.store(value);
}

template <typename T, std::size_t N, std::size_t M>
void StoreAll(std::atomic<T> (&fields)[N][M], T value) {
  for (auto& row : fields) StoreAll(row, value);
}

template <typename T, std::size_t N, std::size_t M, std::size_t K>
void StoreAll(std::atomic<T> (&fields)[N][M][K], T value) {
  for (auto& plane : fields) StoreAll(plane, value);
}

}  // namespace

// The construction steps, in their order. The member initialisers already hold the same values;
// the steps are spelled out so that the sequence can be read and checked in one place. An
// atomic array has no value until something is stored in it, so every one is stored explicitly:
// the fields that identification sets before anyone reads them start at zero. The log comes
// last, so a unit whose port then fails to open has still written its header.
ControllerUnit::ControllerUnit() {
  // 1. `port` is constructed closed and the diagonal-mode texts empty (members).
  baudRate = kBaudRate;  // 2
  pollThread = nullptr;  // 3
  pollThreadId = 0;
  pollerState.store(0);
  pauseRequest.store(-1);  // 4: every pause handshake gives up until a poller runs
  pollerIdle.store(-1);
  pollerStop.store(-1);
  online.store(-1);
  isDualMaster.store(1);  // 5
  lastMovedDevice.store(-1);
  straightLine.store(0);  // 6
  straightSpeed.store(0);
  straightMoveActive.store(0);
  linkActive.store(0);  // 7
  linkZ.store(0);
  ready.store(0);
  partnerUnit = nullptr;
  partnerSlot.store(-1);
  StoreAll(realX, 0.0);  // 8
  StoreAll(realY, 0.0);
  StoreAll(realZ, 0.0);

  // Fields without a value at construction: zero until identification or their first writer.
  StoreAll(posX, 0.0);
  StoreAll(posY, 0.0);
  StoreAll(posZ, 0.0);
  StoreAll(straightSnapX, 0.0);
  StoreAll(straightSnapY, 0.0);
  StoreAll(straightSnapZ, 0.0);
  StoreAll(prevPosX, 0.0);
  StoreAll(prevPosY, 0.0);
  StoreAll(prevPosZ, 0.0);
  StoreAll(linkSeenX, 0.0);
  StoreAll(linkSeenY, 0.0);
  StoreAll(linkSeenZ, 0.0);
  StoreAll(stepXY, 0.0);
  StoreAll(stepZ, 0.0);
  StoreAll(deviceConnected, std::int32_t{0});
  StoreAll(diagonalAngle, 0.0);
  StoreAll(diagonalOrigin, 0.0);
  StoreAll(linkRefPos, 0.0);
  StoreAll(linkRefReal, 0.0);
  StoreAll(diagonalOn, std::uint8_t{0});
  StoreAll(diagonalModeCode, std::int32_t{kDiagonalOff});
  StoreAll(calibPoint, 0.0);
  StoreAll(calibValid, std::int32_t{0});
  StoreAll(deviceAngle, 0.0);
  StoreAll(invertX, std::int32_t{0});
  StoreAll(linkMember, std::int32_t{0});
  lastIoTime.store(0.0);

  // 9. The serial log: logStartTime, logFile, logEnabled and the header.
  OpenLog();
}

}  // namespace quaverton
