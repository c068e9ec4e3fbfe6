// Python entry point of the module (quaverton._core): the command table of every gateway
// (gateway/command_table.h), reached by name with Python's values.
//
// Python's values are read into plain numbers and text while the interpreter's lock is held;
// then the lock is let go for the command, so a call that waits on the line leaves every other
// Python thread running. Several threads may call at once, as each row's access allows: the
// reads of what the poller keeps (positions, readings, the unit's state) run beside anything;
// commands that drive a unit run one at a time, as from MATLAB's one thread; opening, closing
// and pairing units run alone. No exception of the core reaches Python: the table turns them
// into -1.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "gateway/command_table.h"

#ifndef QUAVERTON_VERSION
#define QUAVERTON_VERSION "unknown"
#endif

namespace py = pybind11;

namespace {

using namespace quaverton;

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// The locks of the calls: commands one at a time; the registry shared by every call except
// those that change it. Never destroyed: a thread may still call while the interpreter exits.
struct CallLocks {
  std::mutex command;
  std::shared_mutex registry;
  bool started = false;  // the table's registry exists (under registry, exclusive to change)
};

CallLocks& Locks() {
  static CallLocks* locks = new CallLocks();
  return *locks;
}

// What the calling thread's last call other than GetLastStatus came to.
thread_local std::string lastStatusId;
thread_local std::string lastStatusMessage;

// One argument, read while the interpreter's lock was held.
struct ArgValue {
  double number = kNoValue;  // NaN: no numeric value
  bool isText = false;
  std::string text;
  bool isRow = false;        // a sequence or array of real numbers (empty too): its elements
  std::vector<double> row;
};

// The arguments of one call, copied out of Python's objects.
//
// A number is read from a bool (1 or 0), an int or a float, a NumPy scalar, or the first element
// of a non-empty real array of numbers or bools (a NumPy array, a list or a tuple), as MATLAB
// reads the first element of an array. Text (str) is text and no number; anything else (None,
// complex, an empty array, a dict) has no numeric value: NaN, as from MATLAB.
class PyArgs : public CommandArgs {
 public:
  explicit PyArgs(std::vector<ArgValue> values) : values_(std::move(values)) {}

  int Count() const override { return static_cast<int>(values_.size()); }
  double Double(int i) const override {
    if (i < 0 || i >= Count()) return kNoValue;
    return values_[static_cast<std::size_t>(i)].number;
  }
  int Doubles(int i, double* out, int capacity) const override {
    if (i < 0 || i >= Count() || out == nullptr) return -1;
    const ArgValue& value = values_[static_cast<std::size_t>(i)];
    if (!value.isRow || value.row.size() > static_cast<std::size_t>(capacity)) return -1;
    for (std::size_t k = 0; k < value.row.size(); ++k) out[k] = value.row[k];
    return static_cast<int>(value.row.size());
  }
  bool Text(int i, char* buffer, int capacity) const override {
    if (i < 0 || i >= Count() || capacity <= 0) return false;
    const ArgValue& value = values_[static_cast<std::size_t>(i)];
    if (!value.isText) return false;
    const std::size_t room = static_cast<std::size_t>(capacity) - 1;
    const std::size_t n = value.text.size() < room ? value.text.size() : room;
    value.text.copy(buffer, n);
    buffer[n] = '\0';
    return true;
  }

 private:
  std::vector<ArgValue> values_;
};

double NumberOf(const py::handle& item) {
  if (item.is_none()) return kNoValue;
  if (PyBool_Check(item.ptr())) return item.ptr() == Py_True ? 1.0 : 0.0;
  if (PyLong_Check(item.ptr())) {
    const double value = PyLong_AsDouble(item.ptr());
    if (value == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // beyond a double: no usable value
      return kNoValue;
    }
    return value;
  }
  if (PyFloat_Check(item.ptr())) return PyFloat_AS_DOUBLE(item.ptr());
  if (PyUnicode_Check(item.ptr()) || PyBytes_Check(item.ptr()) || PyComplex_Check(item.ptr()) ||
      PyDict_Check(item.ptr())) {
    return kNoValue;
  }
  // NumPy scalars and arrays, lists and tuples: the first element of a real array of numbers.
  try {
    py::array array = py::array::ensure(item);
    if (!array || array.size() == 0) return kNoValue;
    const char kind = array.dtype().kind();
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') return kNoValue;
    auto numbers = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!numbers) return kNoValue;
    return numbers.data()[0];
  } catch (const py::error_already_set&) {
    return kNoValue;
  }
}

ArgValue ValueOf(const py::handle& item) {
  ArgValue value;
  if (PyUnicode_Check(item.ptr())) {
    value.isText = true;
    value.text = item.cast<std::string>();
    return value;
  }
  value.number = NumberOf(item);
  // A list, tuple or array of real numbers is also a row (a safe box): its elements, in order.
  if (PyList_Check(item.ptr()) || PyTuple_Check(item.ptr()) || py::isinstance<py::array>(item)) {
    try {
      py::array array = py::array::ensure(item);
      const char kind = array ? array.dtype().kind() : '?';
      if (array && (array.size() == 0 || kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f')) {
        auto numbers =
            py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
        if (numbers) {
          value.isRow = true;
          value.row.assign(numbers.data(), numbers.data() + numbers.size());
        }
      }
    } catch (const py::error_already_set&) {
      value.isRow = false;
    }
  }
  return value;
}

py::array_t<double> RowOf(const double* values, int count) {
  py::array_t<double> row(count);
  double* out = row.mutable_data();
  for (int i = 0; i < count; ++i) out[i] = values[i];
  return row;
}

// The row's answer as Python values: the result code (int), a row of values (a float array of
// the row's width), (count, ports) for GetAvailablePorts, (identifier, message) for
// GetLastStatus, (row, identifier, message) for TakeNotice.
py::object AnswerOf(const CommandRow* row, std::int32_t result, const CommandAnswer& answer,
                    const std::string& statusId, const std::string& statusMessage) {
  const CommandOutput output = row != nullptr ? row->output : CommandOutput::kResult;
  const int width = AnswerWidth(output);
  if (output == CommandOutput::kNotice) {
    return py::make_tuple(RowOf(answer.values, width), std::string(answer.noticeId),
                          std::string(answer.noticeMessage));
  }
  if (width > 0) return RowOf(answer.values, width);
  if (output == CommandOutput::kPorts) {
    py::array_t<std::int32_t> ports(answer.portCount > 0 ? answer.portCount : 0);
    std::int32_t* out = ports.mutable_data();
    for (std::int32_t i = 0; i < answer.portCount; ++i) out[i] = answer.ports[i];
    return py::make_tuple(result, ports);
  }
  if (output == CommandOutput::kStatus) return py::make_tuple(statusId, statusMessage);
  return py::int_(result);
}

struct CallOutcome {
  const CommandRow* row = nullptr;
  std::int32_t result = 0;
  CommandAnswer answer;
  std::string statusId, statusMessage;  // what this call came to (GetLastStatus: the thread's
                                        // last call's)
};

// Runs the command under the locks its row asks for, with the interpreter's lock let go.
void RunLocked(const std::string& name, const PyArgs& args, CallOutcome& outcome) {
  CallLocks& locks = Locks();
  const CommandRow* row = FindCommand(name.c_str());
  const CommandAccess access = row != nullptr ? row->access : CommandAccess::kState;
  {
    std::shared_lock<std::shared_mutex> shared(locks.registry);
    if (!locks.started) {
      shared.unlock();
      std::lock_guard<std::mutex> command(locks.command);
      std::unique_lock<std::shared_mutex> alone(locks.registry);
      StartCommandTable();
      locks.started = true;
    }
  }
  if (access == CommandAccess::kState) {
    std::shared_lock<std::shared_mutex> shared(locks.registry);
    outcome.result = RunCommand(name.c_str(), args, &outcome.row, outcome.answer);
    return;
  }
  std::lock_guard<std::mutex> command(locks.command);
  if (access == CommandAccess::kCommand) {
    std::shared_lock<std::shared_mutex> shared(locks.registry);
    outcome.result = RunCommand(name.c_str(), args, &outcome.row, outcome.answer);
  } else {
    std::unique_lock<std::shared_mutex> alone(locks.registry);
    outcome.result = RunCommand(name.c_str(), args, &outcome.row, outcome.answer);
  }
}

CallOutcome Run(const std::string& name, const py::args& args) {
  std::vector<ArgValue> values;
  values.reserve(args.size());
  for (const py::handle& item : args) values.push_back(ValueOf(item));
  const PyArgs callArgs(std::move(values));
  CallOutcome outcome;
  {
    py::gil_scoped_release released;
    RunLocked(name, callArgs, outcome);
  }
  if (outcome.row != nullptr && outcome.row->output == CommandOutput::kStatus) {
    outcome.statusId = lastStatusId;
    outcome.statusMessage = lastStatusMessage;
  } else {
    outcome.statusId = lastStatusId = outcome.answer.statusId;
    outcome.statusMessage = lastStatusMessage = outcome.answer.statusMessage;
  }
  return outcome;
}

py::object Call(const std::string& name, const py::args& args) {
  const CallOutcome o = Run(name, args);
  return AnswerOf(o.row, o.result, o.answer, o.statusId, o.statusMessage);
}

py::tuple CallWithStatus(const std::string& name, const py::args& args) {
  const CallOutcome o = Run(name, args);
  return py::make_tuple(AnswerOf(o.row, o.result, o.answer, o.statusId, o.statusMessage),
                        o.statusId, o.statusMessage);
}

const char* OutputName(CommandOutput output) {
  switch (output) {
    case CommandOutput::kResult:
      return "result";
    case CommandOutput::kDeviceMask:
      return "device_mask";
    case CommandOutput::kPosition:
      return "position";
    case CommandOutput::kAngle:
      return "angle";
    case CommandOutput::kPorts:
      return "ports";
    case CommandOutput::kStatus:
      return "status";
    case CommandOutput::kMeasured:
      return "measured";
    case CommandOutput::kUnitState:
      return "unit_state";
    case CommandOutput::kTravel:
      return "travel";
    case CommandOutput::kLimits:
      return "limits";
    case CommandOutput::kLinkState:
      return "link_state";
    case CommandOutput::kDeviceSettings:
      return "device_settings";
    case CommandOutput::kNotice:
      return "notice";
    case CommandOutput::kWaitStep:
      return "wait_step";
  }
  return "result";
}

py::list Commands() {
  py::list rows;
  for (int i = 0; i < CommandRowCount(); ++i) {
    const CommandRow& row = CommandRows()[i];
    const char* access = row.access == CommandAccess::kState     ? "state"
                         : row.access == CommandAccess::kRegistry ? "registry"
                                                                  : "command";
    rows.append(py::make_tuple(row.name, row.argCount, OutputName(row.output),
                               AnswerWidth(row.output), access));
  }
  return rows;
}

void Shutdown() {
  py::gil_scoped_release released;
  CallLocks& locks = Locks();
  std::lock_guard<std::mutex> command(locks.command);
  std::unique_lock<std::shared_mutex> alone(locks.registry);
  ShutdownCommandTable();
  locks.started = false;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The native part of quaverton: the module's command table on its core.";
  m.attr("__version__") = QUAVERTON_VERSION;
  m.def("call", &Call, py::arg("name"),
        "call(name, *args): runs the command `name` of the module's table with the arguments as "
        "MATLAB would give them, and hands back its answer: the result code (int), a float "
        "array for the rows that answer values, (count, ports) for GetAvailablePorts, and "
        "(identifier, message) for GetLastStatus (the last call of the calling thread). -999 "
        "for a name that is no command.");
  m.def("call_with_status", &CallWithStatus, py::arg("name"),
        "call_with_status(name, *args) -> (answer, identifier, message): call() and what this "
        "very call came to.");
  m.def("commands", &Commands,
        "commands() -> [(name, argument count, answer kind, answer width, access)]: the "
        "command table, in its order.");
  m.def("shutdown", &Shutdown,
        "shutdown(): closes every unit and joins its poller; the next call starts afresh, as "
        "after MATLAB's clear QuavertonMex.");
}
