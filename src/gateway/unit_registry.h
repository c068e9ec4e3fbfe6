// The module's one owner of units: handles 1 to 8, the port list, the registry mutex, teardown.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/mutex.h"
#include "platform/platform.h"
#include "serial/serial_port.h"
#include "unit/controller_unit.h"

namespace quaverton {

/// Trace sink handed to the port of every unit created from now on (none when loaded).
extern TraceSink moduleTraceSink;

class UnitRegistry {
 public:
  static constexpr int kSlotCount = 9;  // indexed by handle; entry 0 is never filled

  UnitRegistry();
  ~UnitRegistry();
  // Owns every unit and the registry mutex.
  UnitRegistry(const UnitRegistry&) = delete;
  UnitRegistry& operator=(const UnitRegistry&) = delete;

  std::int32_t FindFreeSlot() const;
  /// \return the handle (1 to 8), 0 when all slots are taken, or Open's non-zero result.
  std::int32_t InitializeUnit(std::int32_t portNumber);
  /// \return 0 (also for an empty slot or a handle outside 0..8), -1 when torn down.
  std::int32_t CloseUnit(std::int32_t handle);
  /// \return 0, or 1 when already torn down.
  std::int32_t CloseAllUnits();
  std::int32_t SetTraceSink(TraceSink sink);
  /// Pairs two units (A the master), or with a 0 handle dissolves the named units' side of a pair.
  /// \return 0, or -1 when a named handle has no open unit (nothing changes then).
  std::int32_t SetDualUnits(std::int32_t handleA, std::int32_t handleB);
  /// The angle computation on A and, when B names an open unit too, on B. Without B (0, or a unit
  /// that is not open) A's side of a pairing ends first. \return 0, or -1 when A is not open.
  std::int32_t CalibrateCalc(std::int32_t handleA, std::int32_t handleB);
  /// Probes COM1..COM255. \return entries written (positive: free, negative: held).
  std::int32_t GetAvailablePorts(std::int32_t* list, std::int32_t capacity);

  /// The unit under `handle`, or nullptr when the handle names none (also outside 0..8).
  ControllerUnit* Find(std::int32_t handle) const;

  // Fields, in order.
  std::int32_t alive = 0;
  std::unique_ptr<ControllerUnit> slots[kSlotCount];
  Mutex registryMutex;  // every unit borrows it
};

}  // namespace quaverton
