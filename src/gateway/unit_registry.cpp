// The module's one owner of units: handles 1 to 8, the port list, the registry mutex, teardown.
//
// MATLAB's thread only (commands and the exit hook); the pollers never touch the registry, so
// `slots` and `alive` need no lock.
#include "gateway/unit_registry.h"

#include <cstdio>
#include <new>

#include "unit/result_codes.h"

namespace quaverton {

TraceSink moduleTraceSink = nullptr;

namespace {

constexpr std::int32_t kFirstHandle = 1;
constexpr std::int32_t kLastHandle = UnitRegistry::kSlotCount - 1;
constexpr int kLastProbedPort = 255;

bool IsSlotIndex(std::int32_t handle) { return handle >= 0 && handle < UnitRegistry::kSlotCount; }

}  // namespace

UnitRegistry::UnitRegistry() {
  alive = 1;
  char name[32];
  std::snprintf(name, sizeof name, "QUAVERTON_GLOBAL_MUTEX_%d",
                static_cast<int>(platform::ProcessId()));
  // A mutex that cannot be created stays null: the units then skip the registry lock, which
  // matters only while linking spans units.
  registryMutex = platform::MutexCreate(name);
}

UnitRegistry::~UnitRegistry() {
  CloseAllUnits();
  // Every unit holding a copy of the handle is gone now.
  if (registryMutex != nullptr) platform::MutexClose(registryMutex);
  registryMutex = nullptr;
}

std::int32_t UnitRegistry::FindFreeSlot() const {
  for (std::int32_t i = kFirstHandle; i <= kLastHandle; ++i) {
    if (!slots[i]) return i;
  }
  return 0;
}

std::int32_t UnitRegistry::InitializeUnit(std::int32_t portNumber) {
  // The same port always yields the same handle while its unit is open, even with every slot
  // taken; nothing is sent to it again.
  if (portNumber > 0) {
    for (std::int32_t i = kFirstHandle; i <= kLastHandle; ++i) {
      if (slots[i] && slots[i]->portNumber == portNumber) return i;
    }
  }
  const std::int32_t s = FindFreeSlot();
  if (s == 0) return 0;

  // A unit is large (its port holds two 64 KiB buffers) and its construction opens the log, so
  // it can fail; that is a result here, not an exception through MATLAB.
  try {
    slots[s].reset(new ControllerUnit());
  } catch (...) {
    slots[s].reset();
    return kResultRefused;
  }
  ControllerUnit& unit = *slots[s];
  unit.slot = s;
  unit.port.traceSink = moduleTraceSink;
  unit.registryMutex = registryMutex;

  std::int32_t r = kResultRefused;
  try {
    r = unit.Open(portNumber);
  } catch (...) {
    r = kResultRefused;  // out of memory half-way: the unit goes like any other failed open
  }
  if (r == 0) return s;
  // A slot never keeps a unit whose open failed: destruction closes what Open made.
  slots[s].reset();
  return r;
}

std::int32_t UnitRegistry::CloseUnit(std::int32_t handle) {
  if (alive != 1) return kResultRefused;
  if (IsSlotIndex(handle)) slots[handle].reset();
  return kResultOk;
}

std::int32_t UnitRegistry::CloseAllUnits() {
  if (alive != 1) return 1;
  for (auto& slot : slots) slot.reset();
  alive = 0;
  return kResultOk;
}

std::int32_t UnitRegistry::SetTraceSink(TraceSink sink) {
  moduleTraceSink = sink;
  for (std::int32_t i = kFirstHandle; i <= kLastHandle; ++i) {
    if (slots[i]) slots[i]->port.traceSink = sink;
  }
  return kResultOk;
}

std::int32_t UnitRegistry::GetAvailablePorts(std::int32_t* list, std::int32_t capacity) {
  if (list == nullptr || capacity <= 0) return 0;
  // The probe only opens and closes by name; it never holds the port. On the heap for its buffers.
  std::unique_ptr<SerialPort> probe(new (std::nothrow) SerialPort());
  if (!probe) return 0;
  std::int32_t count = 0;
  for (int p = 1; p <= kLastProbedPort && count < capacity; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", p);
    const std::int32_t r = probe->ProbePort(name);
    if (r == 0) {
      list[count++] = p;
    } else if (r == platform::kErrorAccessDenied) {
      list[count++] = -p;  // held: by another program or by one of this module's units
    }
  }
  probe->ClosePort();
  return count;
}

ControllerUnit* UnitRegistry::Find(std::int32_t handle) const {
  if (!IsSlotIndex(handle)) return nullptr;
  return slots[handle].get();
}

}  // namespace quaverton
