// The command table every gateway serves: the rows, what each reads and how it answers, and the
// record GetLastStatus reports. Nothing here knows a host's array type: a gateway (the MEX entry
// point, the Python extension) reads its arguments through CommandArgs and turns the Answer into
// its own values, so a command added to the table is there for every host at once.
#pragma once

#include <cstdint>

namespace quaverton {

class UnitRegistry;

constexpr std::int32_t kPortListCapacity = 255;

/// How a row answers. Rows that hand back values instead of a result code fill `values` with
/// their presets when nothing overwrote them.
enum class CommandOutput {
  kResult,      // the result code
  kDeviceMask,  // 1x4 connection flags, preset 0
  kPosition,    // 1x3 µm, preset -1
  kAngle,       // 1x1 degrees, preset NaN ("no angle": -1 would be a valid angle)
  kPorts,       // count, and the 1xcount list
  kStatus,      // the identifier and the message of the previous call, as text
  kMeasured,    // 1x8 latest reading with its age and count, preset -1
  kUnitState,   // 1x6 online, active device and the four connection flags, preset -1
  kTravel,      // 1x5 travel phase, target X Y Z, readings since; preset -1
  kLimits,      // 1x6 the safe box, NaN where no limit; preset -1
  kLinkState,   // 1x5 on, Z follows, member mask, partner's handle, master; preset -1
  kDeviceSettings,  // 1x7 step sizes, handedness, angle, diagonal mode and angle, type; preset -1
  kNotice,      // 1x7 kind, age, handle, device, X Y Z, with the notice's identifier and message
                // (CommandAnswer::noticeId, noticeMessage); preset -1
  kWaitStep,    // 1x9 a wait's verdict, the latest reading with its count and age, the target;
                // preset -1
};

/// The number of values a row of this kind hands back in Answer::values (0: the result code,
/// the port list or the status text). A notice's row comes with its two texts besides.
int AnswerWidth(CommandOutput output);

/// The arguments after the command name, as the host gives them.
///
/// A host reads a number as it reads its own numbers (MATLAB: the first element of a real,
/// full, non-empty numeric or logical array); an argument with no numeric value is NaN, which
/// makes an integer argument kIntegerInvalid and a device argument no device.
class CommandArgs {
 public:
  virtual ~CommandArgs() = default;
  virtual int Count() const = 0;
  /// Argument i (0: the one after the name) as a double, NaN when it has no numeric value or
  /// i is outside 0..Count()-1.
  virtual double Double(int i) const = 0;
  /// Argument i as text, cut to the buffer (capacity - 1 characters, always terminated); false
  /// when it is no text or i is outside 0..Count()-1.
  virtual bool Text(int i, char* buffer, int capacity) const = 0;
  /// Argument i as a row of real numbers, copied into `out`: \return the number of elements
  /// (0 for an empty array), or -1 for anything else (text, complex, more than `capacity`).
  virtual int Doubles(int i, double* out, int capacity) const = 0;

  std::int32_t Int(int i) const;
  std::int32_t Device(int i) const;
};

struct CommandAnswer {
  double values[9] = {};  // the widest row (kWaitStep)
  std::int32_t ports[kPortListCapacity] = {};
  std::int32_t portCount = 0;
  // What the call came to (empty identifier: ok); GetLastStatus leaves them to the host, which
  // keeps the last call's.
  char statusId[64] = "";
  char statusMessage[2048] = "";  // room for a message that names a log path
  // kNotice: the notice's own words (empty: none), which are no status of the call.
  char noticeId[64] = "";
  char noticeMessage[1024] = "";
};

/// \brief An answer as a new one starts, for a host that keeps one for many calls (it is large,
///        and most calls use little of it): every field a row reads before it writes it. The
///        ports past portCount are never read. A field added to CommandAnswer is cleared here.
inline void ClearAnswer(CommandAnswer& answer) {
  for (double& v : answer.values) v = 0.0;
  answer.portCount = 0;
  answer.statusId[0] = '\0';
  answer.statusMessage[0] = '\0';
  answer.noticeId[0] = '\0';
  answer.noticeMessage[0] = '\0';
}

/// What a row touches, for a host whose callers may come from several threads at once.
enum class CommandAccess {
  kState,     // reads only what the poller keeps (atomics, the measured readings), or takes a
              // notice from the unit's queue: may run beside any command, while the registry
              // stays as it is
  kCommand,   // drives a unit or its settings: one at a time
  kRegistry,  // opens or closes units, or changes which units belong together: alone
};

struct CommandRow {
  const char* name;
  int argCount;  // arguments the row reads after the name; fewer given: -1, nothing read
  CommandOutput output;
  CommandAccess access;
  std::int32_t (*run)(const CommandArgs& args, CommandAnswer& answer);
};

/// The rows, in the table's order, and their count.
const CommandRow* CommandRows();
int CommandRowCount();
/// The row of that name (the first equal name wins), or nullptr.
const CommandRow* FindCommand(const char* name);

/// \brief Creates the registry unless it is there: the first call does so too. A host whose
///        callers may come from several threads calls it before any of them does.
void StartCommandTable() noexcept;

/// \brief One call of the table: finds the row, checks the argument count, runs it with every
///        exception turned into -1, and writes what the call came to into the answer's status
///        (unless the row is GetLastStatus, whose text the host keeps: the last status of
///        the calls it made). The registry is created by the first call.
/// \param name     the command's name; nullptr or empty names no command.
/// \param row      set to the row that ran, or nullptr for an unknown name.
/// \return the row's result: -999 for an unknown name, -1 for too few arguments.
/// A host calls it as each row's access allows (MATLAB: one call at a time on one thread).
std::int32_t RunCommand(const char* name, const CommandArgs& args, const CommandRow** row,
                        CommandAnswer& answer) noexcept;
/// \brief RunCommand for a row the host has found itself (a row of CommandRows, looked up once
///        and kept): the same call without the search by name. nullptr answers as an unknown
///        name does.
std::int32_t RunCommandRow(const CommandRow* row, const CommandArgs& args,
                           CommandAnswer& answer) noexcept;

/// \brief The status of a call that could not name a command at all (MATLAB: no arguments),
///        as RunCommand gives it for an empty name.
void DescribeUnknownCommand(CommandAnswer& answer) noexcept;

/// \brief Closes every unit, joins their pollers and lets the registry and the log go, so that
///        the next call starts clean (MATLAB: the module is unloaded; Python: the interpreter
///        exits). Never throws.
void ShutdownCommandTable() noexcept;

}  // namespace quaverton
