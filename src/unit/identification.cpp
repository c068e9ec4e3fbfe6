// Identifying the controller: the first identification when the unit opens, identification
// again after a silence (the controller may have been restarted, with other devices), and the
// question "is this still the controller we identified?" that every command asks before it makes
// a device travel.
#include <algorithm>
#include <cstdio>

#include "numbers/decimal_text.h"
#include "platform/platform.h"
#include "protocol/protocol.h"
#include "unit/call_status.h"
#include "unit/controller_unit.h"
#include "unit/unit_holds.h"

namespace quaverton {

namespace {

constexpr std::uint8_t kLetterPosition = protocol::kPosition;
constexpr std::uint8_t kLetterDeviceList = protocol::kDeviceList;
constexpr std::uint8_t kLetterStatus = protocol::kStatus;
constexpr std::uint8_t kLetterSelect = protocol::kSelect;

constexpr std::int32_t kOldPositionReply = protocol::kOldPositionReply;
constexpr std::uint32_t kReplyEntries = protocol::kPositionReply;  // one array serves every reply

constexpr double kDefaultStep = protocol::kDefaultStep;

/// \brief The value of the version text as atof reads it under a decimal-point locale: the
///        longest prefix of digits, one point, digits and an exponent; 0.0 when none. Independent
///        of the process locale, which belongs to MATLAB and may use a decimal comma.
double VersionTextValue(const char* text) {
  double value = 0.0;
  if (!ReadDecimal(text, &value)) return 0.0;
  return value;
}

// The controller reports its version as hexadecimal digits; the text read back as a decimal
// number is the version the rest of the module compares against (3.30 -> 3.3).
double VersionOf(std::int32_t major, std::int32_t minor) {
  char versionText[32];
  std::snprintf(versionText, sizeof versionText, "%X.%02X", static_cast<unsigned>(major),
                static_cast<unsigned>(minor));
  return VersionTextValue(versionText);
}

}  // namespace

/// \brief Works out the firmware generation, the connected and active devices and the first
///        state of every device. MATLAB thread, before the poller exists (no lock needed).
/// \return 0, or -1 when the controller does not answer properly.
std::int32_t ControllerUnit::Identify() {
  std::int32_t reply[kReplyEntries] = {};

  // Awaiting the 14-byte reply of the current generation tells the old one by its 13 bytes.
  firmwareVersion_.store(3.0);
  std::int32_t received = Transact(kLetterPosition, nullptr, 0, reply, kReplyEntries);
  if (received == kOldPositionReply) firmwareVersion_.store(1.0);
  if (received == 0) {
    received = Transact(kLetterPosition, nullptr, 0, reply, kReplyEntries);
    if (received == 0) {
      SetAnswering(Answering::kSilent);
      return kResultRefused;
    }
    SetAnswering(Answering::kYes);
    if (received == kOldPositionReply) firmwareVersion_.store(1.0);
  }

  std::int32_t flags[kDeviceCount] = {};
  std::int32_t probed = 0;
  bool retried = false;
  if (ListDevices(flags, &probed, &retried, true) != DeviceListing::kListed) {
    SetAnswering(Answering::kSilent);
    return kResultRefused;
  }
  if (retried) SetAnswering(Answering::kYes);
  if (probed != 0) devices_.SetActive(probed);

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    Device& device = *DeviceAt(d);
    device.connected.store(flags[d - 1]);
    device.link.SetMember(false);
    device.angle.store(0.0);
    device.handed.store(false);
    device.type.store(0);
    device.pos.Store(Vec3{-1.0, -1.0, -1.0});
  }

  if (protocol::ListsDevices(firmwareVersion_.load())) {
    Transact(kLetterStatus, nullptr, 0, reply, 4);
    devices_.SetActive(reply[0]);
    if (!IsDeviceNumber(devices_.Active())) {
      Transact(kLetterStatus, nullptr, 0, reply, 3);
      devices_.SetActive(reply[0]);
    }
    std::int32_t minor = reply[1];
    std::int32_t major = reply[2];
    if (!IsDeviceNumber(devices_.Active())) {
      // A controller that cannot name its active device is run as the old generation (1.03).
      Transact(kLetterPosition, nullptr, 0, reply, 4);
      devices_.SetActive(1);
      minor = 3;
      major = 1;
    }
    firmwareVersion_.store(VersionOf(major, minor));
  }

  const std::int32_t chosen = devices_.Active();

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    Device& device = *DeviceAt(d);
    device.stepXY.store(0.0);
    device.stepZ.store(0.0);
    device.calibration.SetValid(0);
    if (device.Connected()) {
      device.stepXY.store(kDefaultStep);
      device.stepZ.store(kDefaultStep);
      std::int32_t operand = d;
      Transact(kLetterSelect, &operand, 1, reply, 1);
      devices_.SetActive(d);
      UpdateCurrentPosition(false);
    }
  }

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) DeviceAt(d)->calibration.Forget();

  // An old controller whose probes all went unanswered leaves no valid choice; the select frame
  // still goes out as it always has, and the update refuses the number without indexing.
  devices_.SetActive(chosen);
  std::int32_t selected = chosen;
  Transact(kLetterSelect, &selected, 1, reply, 1);
  UpdateCurrentPosition(false);

  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    Device& device = *DeviceAt(d);
    device.diagonal.Reset();
    device.link.Anchor(Vec3{}, Vec3{});
  }

  ready_.store(true);
  return kResultOk;
}

// The device list of a current controller: the raw flag bytes of its U reply (any non-zero value
// means connected), asked for once more when the count of devices is not 1 to 4. Before firmware
// 2.0, and when U goes unanswered and `probeWhenSilent` allows it, the devices are probed from 4
// down to 1 with a select each: one that answers is connected, and the lowest of them ends up
// selected on the controller.
ControllerUnit::DeviceListing ControllerUnit::ListDevices(std::int32_t flags[kDeviceCount],
                                                          std::int32_t* probed, bool* retried,
                                                          bool probeWhenSilent) {
  std::int32_t reply[kReplyEntries] = {};
  *probed = 0;
  *retried = false;
  if (protocol::ListsDevices(firmwareVersion_.load())) {
    if (Transact(kLetterDeviceList, nullptr, 0, reply, 6) >= 1) {
      if (!IsDeviceNumber(reply[0])) {
        *retried = true;
        Transact(kLetterDeviceList, nullptr, 0, reply, 6);
        if (!IsDeviceNumber(reply[0])) return DeviceListing::kBadCount;
      }
      for (int k = 0; k < kDeviceCount; ++k) flags[k] = reply[k + 1];
      return DeviceListing::kListed;
    }
    if (!probeWhenSilent) return DeviceListing::kSilent;
  }
  for (std::int32_t device = kDeviceCount; device >= 1; --device) {
    const bool answered = Transact(kLetterSelect, &device, 1, reply, 1) >= 1;
    flags[device - 1] = answered ? 1 : 0;
    if (answered) *probed = device;
  }
  return DeviceListing::kListed;
}

/// \brief A controller that answers again after a silence may have been restarted: its counts
///        start afresh, its own selection is the one it starts with, and other devices may be
///        plugged in. It is identified again before anything is judged, moved or passed on from
///        what the unit knew before (the poller, MATLAB's update, or a command that finds the unit
///        offline; under the unit's line). No motion rule runs and nothing moves.
///
/// A linked unit's references are taken afresh together with its partner's, under the registry
/// mutex, which is never waited for here (the lock order is in unit/poller.cpp): while another
/// operation holds it, the controller counts as silent a little longer and the next update tries
/// again. So is a controller that falls silent again, or garbles a reply, on the way.
std::int32_t ControllerUnit::Reidentify(bool linked) {
  if (!linked) {
    const bool done = IdentifyAgain();
    if (done) CaptureLinkReferences();
    Reidentified(done);
    return done ? kResultOk : kResultRefused;
  }
  if (!TakeRegistryIfFree()) {
    SetAnswering(Answering::kSilent);
    return kResultRefused;
  }
  const bool done = IdentifyAgain();
  if (done) {
    ControllerUnit* partner = Partner();
    CaptureWithPartner(partner);
    // What either unit of the pair had moved by hand before is in the references now.
    if (partner != nullptr) partner->HandMovePassedOn(RegistryHeldBy(*this));
  }
  RegistryMutex().Release();
  Reidentified(done);
  return done ? kResultOk : kResultRefused;
}

// Online once identified again; until then silent, and the next update tries again. The host is
// told when it was done: the controller may have started afresh.
void ControllerUnit::Reidentified(bool done) {
  if (done) silent_.store(false);
  SetAnswering(done ? Answering::kYes : Answering::kSilent);
  if (!done) return;
  Notice notice;
  notice.kind = NoticeKind::kIdentifiedAgain;
  notice.device = devices_.Active();
  const Device* active = DeviceAt(notice.device);
  notice.position = active != nullptr ? active->pos.Load() : Vec3{-1.0, -1.0, -1.0};
  PostNotice(notice);
}

// Free, or held by this thread already (a command that found linking on): a recursive take then.
bool ControllerUnit::TakeRegistryIfFree() QV_NO_THREAD_SAFETY_ANALYSIS {
  Mutex& registry = RegistryMutex();
  if (!registry.HeldByThisThread()) return registry.TryWait();
  registry.Wait();
  return true;
}

// The steps of identification that depend on the controller: the device list, the firmware and
// the controller's selection (K), every connected device selected and read, and the device the
// unit had active selected again when it is still there (else the controller's own). The replies
// are gathered first and kept only when all came: a controller that falls silent on the way
// leaves the unit as it was. Settings of a device that is still there stay as its user set them
// (the mounted hardware is the same); a device that is gone loses its link membership and
// diagonal mode and stands as one identification did not find; a device new to the unit starts
// as one identification found. \return false when a reply was missing or unusable.
bool ControllerUnit::IdentifyAgain() {
  const std::int32_t wanted = devices_.Active();
  std::int32_t flags[kDeviceCount] = {};
  std::int32_t probed = 0;
  bool retried = false;
  if (ListDevices(flags, &probed, &retried, false) != DeviceListing::kListed) return false;
  const auto present = [&flags](std::int32_t d) { return IsDeviceNumber(d) && flags[d - 1] != 0; };

  std::int32_t reply[kReplyEntries] = {};
  std::int32_t controllerActive = probed;
  double version = firmwareVersion_.load();
  if (protocol::ListsDevices(version)) {
    Transact(kLetterStatus, nullptr, 0, reply, 4);
    if (!IsDeviceNumber(reply[0])) Transact(kLetterStatus, nullptr, 0, reply, 3);
    if (!IsDeviceNumber(reply[0])) return false;
    controllerActive = reply[0];
    version = VersionOf(reply[2], reply[1]);
  }

  std::int32_t counts[kDeviceCount][4] = {};
  double asked[kDeviceCount] = {};
  bool read[kDeviceCount] = {};
  bool onTheWay[kDeviceCount] = {};
  // Reads the device the controller has selected; before firmware 2.0 the reply names none, and
  // the device just selected stands for it. Under this operation's line.
  const auto readSelected = [&](std::int32_t d) QV_NO_THREAD_SAFETY_ANALYSIS {
    devices_.SetActive(d);
    std::int32_t c[4] = {0, 0, 0, 0};
    const std::int32_t number = QueryPosition(c);
    // A device the list does not name is not kept (a controller without any device still
    // answers for one).
    if (number == 0 || !present(number)) return number;
    // A device on its way to a commanded target when the controller fell silent: still on its
    // way (the line came back) if a second reading differs, else it stopped (a restart, or the
    // end of the move during the silence).
    const Device& device = *DeviceAt(number);
    if (!read[number - 1] && device.travel.ToTarget() && present(number) && device.Connected() &&
        PositionOfCounts(device, c + 1) != device.travel.Target()) {
      std::int32_t again[4] = {0, 0, 0, 0};
      if (QueryPosition(again) != number) return std::int32_t{0};
      onTheWay[number - 1] = !std::equal(c, c + 4, again);
      std::copy(again, again + 4, c);
    }
    std::copy(c, c + 4, counts[number - 1]);
    asked[number - 1] = line_.LastWriteAt();
    read[number - 1] = true;
    return number;
  };
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    if (!present(d)) continue;
    SelectDevice(d);
    if (readSelected(d) == 0) {
      devices_.SetActive(wanted);
      return false;
    }
  }

  std::int32_t chosen = present(wanted) ? wanted : controllerActive;
  for (std::int32_t d = kDeviceCount; d >= 1 && !present(chosen); --d) {
    if (present(d)) chosen = d;
  }
  if (!IsDeviceNumber(chosen)) chosen = IsDeviceNumber(wanted) ? wanted : 1;
  SelectDevice(chosen);
  const std::int32_t selected = readSelected(chosen);
  if (selected == 0) {
    devices_.SetActive(wanted);
    return false;
  }

  firmwareVersion_.store(version);
  for (std::int32_t d = 1; d <= kDeviceCount; ++d) {
    Device& device = *DeviceAt(d);
    const bool was = device.Connected();
    const bool there = flags[d - 1] != 0;
    // Nothing else is known to be under way.
    if (!onTheWay[d - 1]) device.travel.Forget();
    device.connected.store(flags[d - 1]);
    if (was != there || !there) {
      device.link.SetMember(false);
      device.diagonal.Reset();
      device.angle.store(0.0);
      device.handed.store(false);
      device.type.store(0);
      device.stepXY.store(there ? kDefaultStep : 0.0);
      device.stepZ.store(there ? kDefaultStep : 0.0);
    }
    if (read[d - 1]) {
      TakeReading(d, counts[d - 1], ReadingSource::kIdentification, asked[d - 1]);
      const Vec3 now = device.measured.Position();
      device.prevPos.Store(now);
      // A device at rest: the line keeps its mode and angle, through where the device stands in
      // counts that may have started afresh. One still on its way was not restarted.
      if (device.diagonal.On() && !onTheWay[d - 1]) device.diagonal.MoveOrigin(now);
    } else {
      const Vec3 unknown{-1.0, -1.0, -1.0};
      device.pos.Store(unknown);
      device.prevPos.Store(unknown);
      device.measured.Forget(unknown);
      DeviceToReal(d);
    }
  }
  // The controller's selection now, as its last reply named it.
  devices_.SetActive(selected);
  ForgetHandMoves();
  linking_.SetCaptureDue(false);
  AckSettled();
  return true;
}

// One query, and the controller identified again when it answers; nothing is sent for a unit
// that answered its last query.
void ControllerUnit::ConfirmController(bool linked) {
  if (!silent_.load()) return;
  const CallStatus before = CurrentCallStatus();
  std::int32_t counts[4] = {0, 0, 0, 0};
  // One query: a controller that is still silent costs the command one reply budget.
  if (Transact(protocol::kPosition, nullptr, 0, counts, 4) > 0 && IsDeviceNumber(counts[0])) Reidentify(linked);
  RestoreCallStatus(before);
}

}  // namespace quaverton
