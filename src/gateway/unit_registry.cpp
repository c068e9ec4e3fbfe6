// The module's one owner of units: handles 1 to 8, the port list, the registry mutex, teardown.
//
// MATLAB's thread only (commands and the exit hook); the pollers never touch the registry, so
// `slots` and `alive` need no lock. A unit's partner reference is the one way a poller reaches
// another unit; it does so only under the registry mutex (unit/poller.cpp), which is why closing
// clears the references under that mutex before any unit goes.
#include "gateway/unit_registry.h"

#include <cstdio>
#include <new>
#include <vector>

#include "unit/call_status.h"
#include "unit/result_codes.h"
#include "transport/serial_log.h"

namespace quaverton {

TraceSink moduleTraceSink = nullptr;

namespace {

constexpr std::int32_t kFirstHandle = 1;
constexpr std::int32_t kLastHandle = UnitRegistry::kSlotCount - 1;
constexpr int kLastProbedPort = 255;

bool IsSlotIndex(std::int32_t handle) { return handle >= 0 && handle < UnitRegistry::kSlotCount; }

// Every unit that names `closing` as its partner (also one-sidedly) forgets it and is a master
// again. Under the registry mutex, so that a propagation into `closing` under way ends first.
void ForgetPartner(UnitRegistry& registry, const ControllerUnit* closing) {
  MutexHold lock(registry.registryMutex);
  // A movement left waiting for the closing unit must not be passed on by a unit it was paired
  // with: each of them gets waiting marks of its own (so does every unit opened later).
  for (auto& slot : registry.slots) {
    if (slot && slot->linking().PairedWith(closing)) {
      slot->SetPartner(nullptr);
      slot->SetDualMaster(true);
    }
  }
}

// After an open that succeeded: where this session's log went is news, and so is no log at all.
void NoteLogStatus(const ControllerUnit& unit, std::int32_t portNumber) {
  if (!unit.line().HasLog()) {
    NoteCallStatus(StatusCode::kNoLog, portNumber);
  } else if (SerialLog::Elsewhere()) {
    NoteCallStatus(StatusCode::kLogElsewhere, portNumber);
  }
}

}  // namespace

UnitRegistry::UnitRegistry() {
  alive = 1;
  char name[32];
  std::snprintf(name, sizeof name, "QUAVERTON_GLOBAL_MUTEX_%d",
                static_cast<int>(platform::ProcessId()));
  // A mutex that cannot be created stays null: the units then skip the registry lock, which
  // matters only while linking spans units.
  registryMutex.Create(name);
}

UnitRegistry::~UnitRegistry() {
  CloseAllUnits();
  // Every unit holding a copy of the handle is gone now.
  registryMutex.Close();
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
      if (slots[i] && slots[i]->PortNumber() == portNumber) {
        NoteLogStatus(*slots[i], portNumber);
        return i;
      }
    }
  }
  const std::int32_t s = FindFreeSlot();
  if (s == 0) {
    NoteCallStatus(StatusCode::kAllSlotsTaken, portNumber);
    return 0;
  }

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
  unit.line().SetTraceSink(moduleTraceSink);
  unit.registryMutex = &registryMutex;

  std::int32_t r = kResultRefused;
  try {
    r = unit.Open(portNumber);
  } catch (...) {
    r = kResultRefused;  // out of memory half-way: the unit goes like any other failed open
  }
  if (r == 0) {
    ResetCallStatus();  // what identification tried and found unanswered is no failure now
    NoteLogStatus(unit, portNumber);
    return s;
  }
  // A slot never keeps a unit whose open failed: destruction closes what Open made.
  slots[s].reset();
  return r;
}

std::int32_t UnitRegistry::CloseUnit(std::int32_t handle) {
  if (alive != 1) return kResultRefused;
  if (!IsSlotIndex(handle) || !slots[handle]) return kResultOk;
  // Asked first, so that a poller waiting for its controller stops waiting while the references
  // to the unit are cleared.
  slots[handle]->RequestPollerStop();
  ForgetPartner(*this, slots[handle].get());
  slots[handle].reset();
  return kResultOk;
}

std::int32_t UnitRegistry::CloseAllUnits() {
  if (alive != 1) return 1;
  // Every poller stops before any unit goes; asked all at once, they end side by side, each
  // within about one read of its port (unit/poller.cpp). Asked before the references are
  // cleared, so that no poller holding the registry mutex keeps the clearing waiting on a
  // controller that does not answer.
  for (auto& slot : slots) {
    if (slot) slot->RequestPollerStop();
  }
  for (auto& slot : slots) {
    if (slot) ForgetPartner(*this, slot.get());
  }
  for (auto& slot : slots) {
    if (slot) slot->StopPoller();
  }
  for (auto& slot : slots) slot.reset();
  alive = 0;
  return kResultOk;
}

std::int32_t UnitRegistry::CalibrateCalc(std::int32_t handleA, std::int32_t handleB) {
  ControllerUnit* a = Find(handleA);
  ControllerUnit* b = handleB > 0 ? Find(handleB) : nullptr;
  if (a != nullptr && b != nullptr) return a->CalibrateCalc() + b->CalibrateCalc();
  if (a == nullptr) return kResultRefused;
  a->SetPartner(nullptr);  // A's reference only: the former partner and both master flags stay
  return a->CalibrateCalc();
}

// MATLAB thread, no lock: a poller reads the partner under the registry mutex, and a unit that
// stops being a partner stays alive until its own close takes that mutex.
std::int32_t UnitRegistry::SetDualUnits(std::int32_t handleA, std::int32_t handleB) {
  ControllerUnit* a = handleA > 0 ? Find(handleA) : nullptr;
  ControllerUnit* b = handleB > 0 ? Find(handleB) : nullptr;
  if (handleA != 0 && handleB != 0) {
    if (a == nullptr || b == nullptr) return kResultRefused;
    // The pair's waiting marks, shared by both from now on.
    const std::shared_ptr<PairMarks> marks = std::make_shared<PairMarks>();
    a->SetPartner(b, marks);
    b->SetPartner(a, marks);
    a->SetDualMaster(true);
    b->SetDualMaster(false);  // the same unit twice: its own partner, and not a master
    return kResultOk;
  }
  // One side dissolved: only the named unit forgets; its former partner keeps its reference.
  if ((handleA > 0 && a == nullptr) || (handleB > 0 && b == nullptr)) return kResultRefused;
  for (ControllerUnit* u : {a, b}) {
    if (u == nullptr) continue;
    // A movement seen while paired waits for the pair: it ends with the pairing (the unit gets
    // marks of its own).
    u->SetPartner(nullptr);
    u->SetDualMaster(true);
  }
  return kResultOk;
}

std::int32_t UnitRegistry::SetTraceSink(TraceSink sink) {
  moduleTraceSink = sink;
  for (std::int32_t i = kFirstHandle; i <= kLastHandle; ++i) {
    if (slots[i]) slots[i]->line().SetTraceSink(sink);
  }
  return kResultOk;
}

std::int32_t UnitRegistry::GetAvailablePorts(std::int32_t* list, std::int32_t capacity) {
  if (list == nullptr || capacity <= 0) return 0;
  // The probe only opens and closes by name; it never holds the port. On the heap for its buffers.
  std::unique_ptr<SerialPort> probe(new (std::nothrow) SerialPort());
  if (!probe) return 0;
  // Only the names the system lists, where it keeps a list: opening a name can take seconds
  // (an outgoing Bluetooth port), and 255 of them add up. Without a list, every name.
  std::vector<std::int32_t> listed;
  bool haveList = false;
  try {
    haveList = platform::ListedSerialPorts(&listed);
  } catch (...) {
    haveList = false;
  }
  std::size_t next = 0;
  std::int32_t count = 0;
  for (int p = 1; p <= kLastProbedPort && count < capacity; ++p) {
    if (haveList) {
      while (next < listed.size() && listed[next] < p) ++next;
      if (next == listed.size()) break;
      p = listed[next];
      if (p > kLastProbedPort) break;
    }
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
