// Python entry point of the module (quaverton._core): the command table of every gateway
// (gateway/command_table.h), reached by name with Python's values.
//
// Python's values are read into plain numbers and text while the interpreter's lock is held;
// then the lock is let go for the command, so a call that waits on the line leaves every other
// Python thread running. Several threads may call at once, and a call waits only for what the
// core would otherwise have to sort out itself: the reads of what the poller keeps (positions,
// readings, the unit's state) run beside anything; commands that drive a unit run one at a time
// on that unit, and beside the commands of every other unit (their pairing and linking are the
// core's to order, through the registry mutex and the partner's line); the emergency stop waits
// for no command at all; opening, closing and pairing units run alone. No exception of the core
// reaches Python: the table turns them into -1.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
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
// Handles 1 to 8, as the registry gives them out.
constexpr std::int32_t kLastHandle = 8;

// The locks of the calls, always taken with the interpreter's lock let go, and before any lock
// of the core: the registry's, shared by every call except those that change it (kRegistry,
// alone); then, for a command that drives a unit, that unit's. A call takes at most one unit's
// lock, so no circle of waits can form among them; the core's own locks (the registry mutex,
// the lines) come after all of them. Never destroyed: a thread may still call while the
// interpreter exits.
struct CallLocks {
  std::shared_mutex registry;
  std::mutex units[kLastHandle + 1];  // by handle; 0 stays unused
  std::atomic<bool> started{false};   // the table's registry exists (changed under registry,
                                      // exclusive)
};

CallLocks& Locks() {
  static CallLocks* locks = new CallLocks();
  return *locks;
}

void CopyText(char* to, std::size_t capacity, const char* from) {
  const std::size_t n = strnlen(from, capacity - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// One argument, read while the interpreter's lock was held.
struct ArgValue {
  double number = kNoValue;  // NaN: no numeric value
  const char* text = nullptr;  // str: its UTF-8 text, kept by the str (alive for the call)
  Py_ssize_t textLength = 0;
  bool isRow = false;        // a sequence or array of real numbers (empty too): its elements
  std::size_t rowStart = 0;  // in the call's row store
  std::size_t rowCount = 0;
};

// The arguments of one call, copied out of Python's objects. A call of a few arguments and short
// rows (every row of the table) takes nothing from the heap.
//
// A number is read from a bool (1 or 0), an int or a float, a NumPy scalar, or the first element
// of a non-empty real array of numbers or bools (a NumPy array, a list or a tuple), as MATLAB
// reads the first element of an array. Text (str) is text and no number; anything else (None,
// complex, an empty array, a dict) has no numeric value: NaN, as from MATLAB.
class PyArgs : public CommandArgs {
 public:
  explicit PyArgs(const py::args& args);
  PyArgs(const PyArgs&) = delete;
  PyArgs& operator=(const PyArgs&) = delete;

  int Count() const override { return count_; }
  double Double(int i) const override {
    if (i < 0 || i >= Count()) return kNoValue;
    return At(i).number;
  }
  int Doubles(int i, double* out, int capacity) const override {
    if (i < 0 || i >= Count() || out == nullptr) return -1;
    const ArgValue& value = At(i);
    if (!value.isRow || value.rowCount > static_cast<std::size_t>(capacity)) return -1;
    const double* row = RowData() + value.rowStart;
    for (std::size_t k = 0; k < value.rowCount; ++k) out[k] = row[k];
    return static_cast<int>(value.rowCount);
  }
  bool Text(int i, char* buffer, int capacity) const override {
    if (i < 0 || i >= Count() || capacity <= 0) return false;
    const ArgValue& value = At(i);
    if (value.text == nullptr) return false;
    const std::size_t room = static_cast<std::size_t>(capacity) - 1;
    const std::size_t length = static_cast<std::size_t>(value.textLength);
    const std::size_t n = length < room ? length : room;
    std::memcpy(buffer, value.text, n);
    buffer[n] = '\0';
    return true;
  }

 private:
  static constexpr int kKept = 8;          // arguments kept in place
  static constexpr std::size_t kRowKept = 32;  // row elements kept in place

  const ArgValue& At(int i) const {
    return i < kKept ? kept_[i] : more_[static_cast<std::size_t>(i - kKept)];
  }
  ArgValue& At(int i) { return i < kKept ? kept_[i] : more_[static_cast<std::size_t>(i - kKept)]; }
  const double* RowData() const { return rowMore_.empty() ? rowKept_ : rowMore_.data(); }
  void Read(const py::handle& item, ArgValue& value);
  void KeepRow(ArgValue& value, const double* data, std::size_t count);

  int count_ = 0;
  ArgValue kept_[kKept];
  std::vector<ArgValue> more_;
  double rowKept_[kRowKept];
  std::size_t rowUsed_ = 0;
  std::vector<double> rowMore_;  // every row once the kept room is not enough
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

PyArgs::PyArgs(const py::args& args) {
  const Py_ssize_t size = PyTuple_GET_SIZE(args.ptr());
  count_ = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
  if (count_ > kKept) more_.resize(static_cast<std::size_t>(count_ - kKept));
  for (int i = 0; i < count_; ++i) Read(PyTuple_GET_ITEM(args.ptr(), i), At(i));
}

void PyArgs::KeepRow(ArgValue& value, const double* data, std::size_t count) {
  value.isRow = true;
  value.rowCount = count;
  if (rowMore_.empty() && rowUsed_ + count <= kRowKept) {
    value.rowStart = rowUsed_;
    for (std::size_t k = 0; k < count; ++k) rowKept_[rowUsed_ + k] = data[k];
    rowUsed_ += count;
    return;
  }
  if (rowMore_.empty()) rowMore_.assign(rowKept_, rowKept_ + rowUsed_);
  value.rowStart = rowMore_.size();
  rowMore_.insert(rowMore_.end(), data, data + count);
}

void PyArgs::Read(const py::handle& item, ArgValue& value) {
  PyObject* object = item.ptr();
  if (PyFloat_Check(object)) {
    value.number = PyFloat_AS_DOUBLE(object);
    return;
  }
  if (PyLong_Check(object)) {  // bool too
    value.number = NumberOf(item);
    return;
  }
  if (PyUnicode_Check(object)) {
    value.text = PyUnicode_AsUTF8AndSize(object, &value.textLength);
    if (value.text == nullptr) {
      PyErr_Clear();  // no UTF-8 for it (a lone surrogate): no text either
      value.textLength = 0;
    }
    return;
  }
  value.number = NumberOf(item);
  // A list, tuple or array of real numbers is also a row (a safe box): its elements, in order.
  if (PyList_Check(object) || PyTuple_Check(object) || py::isinstance<py::array>(item)) {
    try {
      py::array array = py::array::ensure(item);
      const char kind = array ? array.dtype().kind() : '?';
      if (array && (array.size() == 0 || kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f')) {
        auto numbers =
            py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
        if (numbers) KeepRow(value, numbers.data(), static_cast<std::size_t>(numbers.size()));
      }
    } catch (const py::error_already_set&) {
      value.isRow = false;
    }
  }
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

// A call's answer. Each thread keeps one for its calls (it is large: the port list, the status
// text), so that a call does not clear kilobytes it will not use; a call made while another of
// the same thread is still being answered (a finalizer that closes a unit while the answer's
// array is made) gets one of its own.
struct CallOutcome {
  const CommandRow* row = nullptr;
  std::int32_t result = 0;
  CommandAnswer answer;
};

// What a thread keeps of its calls, in one place (one lookup of the thread's storage per call).
// Initialized as constants, so that its every use needs no check of a first use.
struct CallerState {
  // What its last call other than GetLastStatus came to.
  char lastStatusId[sizeof CommandAnswer::statusId] = {};
  char lastStatusMessage[sizeof CommandAnswer::statusMessage] = {};
  PyObject* lastName = nullptr;  // the last name looked up (a reference), and its row
  const CommandRow* lastRow = nullptr;
  int depth = 0;  // calls of the thread under way
  CallOutcome outcome;
};
thread_local CallerState callerState;

// The calling thread's outcome for one call, cleared as a new CommandAnswer is where it counts.
class OutcomeHold {
 public:
  explicit OutcomeHold(CallerState& me) : me_(me), nested_(me.depth++ > 0) {
    if (nested_) {
      own_.reset(new CallOutcome());
      return;
    }
    CallOutcome& o = me.outcome;
    o.row = nullptr;
    o.result = 0;
    ClearAnswer(o.answer);
  }
  ~OutcomeHold() { --me_.depth; }
  OutcomeHold(const OutcomeHold&) = delete;
  OutcomeHold& operator=(const OutcomeHold&) = delete;
  CallOutcome& get() { return nested_ ? *own_ : me_.outcome; }

 private:
  CallerState& me_;
  bool nested_;
  std::unique_ptr<CallOutcome> own_;
};

// The rows by name, for the name objects a caller passes (str hashes are kept with the str, so
// a name is looked up without its text being read): {name: index in CommandRows()}. Made at
// import, never freed.
PyObject* rowsByName = nullptr;

// The row a call names. \return the row, or nullptr for a name that is no row; its text is then
// in `text` (the table describes an unknown name by it).
//
// A thread that calls the same name object again (a loop over one call) finds its row without the
// lookup: the last name found is kept, with a reference of its own so that no other object can
// take its place.
const CommandRow* RowByName(const py::handle& name, CallerState& me, std::string* text) {
  PyObject* object = name.ptr();
  if (object == me.lastName) return me.lastRow;
  if (PyUnicode_CheckExact(object) && rowsByName != nullptr) {
    PyObject* index = PyDict_GetItemWithError(rowsByName, object);  // borrowed
    if (index != nullptr) {
      Py_INCREF(object);
      Py_XDECREF(me.lastName);  // a str: its release runs no code of anyone's
      me.lastName = object;
      me.lastRow = &CommandRows()[PyLong_AsLong(index)];
      return me.lastRow;
    }
    if (PyErr_Occurred()) PyErr_Clear();
  }
  if (PyUnicode_Check(object)) {
    *text = name.cast<std::string>();
  } else if (PyBytes_Check(object)) {
    *text = std::string(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  } else {
    throw py::type_error("the command's name must be text (str)");
  }
  return FindCommand(text->c_str());
}

// The emergency stop's row: it never waits for another command of its unit (the core sends it
// beside them).
const CommandRow* StopRow() {
  static const CommandRow* const stop = FindCommand("CommandInterrupt");
  return stop;
}

// The lock of the unit a command drives, or nullptr for none. The handle is the row's first
// argument in every command row that reads any (InitializeUnit, whose first argument is a port,
// is a registry row). No unit's lock: for the reads of what the poller keeps; for a row without
// arguments (GetAvailablePorts only probes ports); for too few arguments or a handle that names
// no slot, which the row answers with -1 before it reaches any unit; and for the stop.
std::mutex* UnitLockOf(const CommandRow* row, const PyArgs& args) {
  if (row == nullptr || row->access != CommandAccess::kCommand || row->argCount < 1) {
    return nullptr;
  }
  if (row == StopRow() || args.Count() < row->argCount) return nullptr;
  const std::int32_t handle = args.Int(0);  // as the row reads it
  if (handle < 1 || handle > kLastHandle) return nullptr;
  return &Locks().units[handle];
}

// Runs the command under the locks its row asks for, with the interpreter's lock let go: the
// registry's once (alone for a row that changes it), then the unit's.
void RunLocked(const CommandRow* row, const std::string& unknownName, const PyArgs& args,
               CallOutcome& outcome) {
  CallLocks& locks = Locks();
  const auto run = [&] {
    if (row != nullptr) {
      outcome.result = RunCommandRow(row, args, outcome.answer);
    } else {
      const CommandRow* none = nullptr;
      outcome.result = RunCommand(unknownName.c_str(), args, &none, outcome.answer);
    }
  };
  const auto start = [&] {  // under the registry's lock, alone
    if (locks.started.load()) return;
    StartCommandTable();
    locks.started.store(true);
  };
  if (row != nullptr && row->access == CommandAccess::kRegistry) {
    std::unique_lock<std::shared_mutex> alone(locks.registry);
    start();
    run();
    return;
  }
  std::shared_lock<std::shared_mutex> shared(locks.registry);
  // The first call, or the first after a shutdown: the registry is made alone.
  while (!locks.started.load()) {
    shared.unlock();
    {
      std::unique_lock<std::shared_mutex> alone(locks.registry);
      start();
    }
    shared.lock();
  }
  std::mutex* unit = UnitLockOf(row, args);
  if (unit == nullptr) {
    run();
    return;
  }
  std::lock_guard<std::mutex> one(*unit);
  run();
}

// Runs the call into `outcome`, and keeps what it came to as the thread's last status (unless it
// is GetLastStatus, which reports that one).
void Run(const py::handle& name, const py::args& args, CallerState& me, CallOutcome& outcome) {
  std::string unknownName;
  outcome.row = RowByName(name, me, &unknownName);
  const PyArgs callArgs(args);
  {
    py::gil_scoped_release released;
    RunLocked(outcome.row, unknownName, callArgs, outcome);
  }
  if (outcome.row == nullptr || outcome.row->output != CommandOutput::kStatus) {
    CopyText(me.lastStatusId, sizeof me.lastStatusId, outcome.answer.statusId);
    CopyText(me.lastStatusMessage, sizeof me.lastStatusMessage, outcome.answer.statusMessage);
  }
}

py::object Call(const py::handle& name, const py::args& args) {
  CallerState& me = callerState;
  OutcomeHold hold(me);
  CallOutcome& o = hold.get();
  Run(name, args, me, o);
  static const std::string none;
  // Only GetLastStatus answers with the status text.
  if (o.row != nullptr && o.row->output == CommandOutput::kStatus) {
    return AnswerOf(o.row, o.result, o.answer, me.lastStatusId, me.lastStatusMessage);
  }
  return AnswerOf(o.row, o.result, o.answer, none, none);
}

py::tuple CallWithStatus(const py::handle& name, const py::args& args) {
  CallerState& me = callerState;
  OutcomeHold hold(me);
  CallOutcome& o = hold.get();
  Run(name, args, me, o);
  const std::string id = me.lastStatusId, message = me.lastStatusMessage;
  return py::make_tuple(AnswerOf(o.row, o.result, o.answer, id, message), id, message);
}

// The floor of a call: what call() does with its name and arguments before the table (the name's
// text, the arguments read, the interpreter's lock let go and taken back) and a row of eight
// values as an answer, and nothing else.
py::object Noop(const py::handle& name, const py::args& args) {
  Py_ssize_t length = 0;
  if (!PyUnicode_Check(name.ptr()) || PyUnicode_AsUTF8AndSize(name.ptr(), &length) == nullptr) {
    throw py::type_error("the command's name must be text (str)");
  }
  const PyArgs callArgs(args);
  {
    py::gil_scoped_release released;
    (void)callArgs.Count();
  }
  const double values[8] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
  return RowOf(values, 8);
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
  std::unique_lock<std::shared_mutex> alone(locks.registry);
  ShutdownCommandTable();
  locks.started.store(false);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The native part of quaverton: the module's command table on its core.";
  m.attr("__version__") = QUAVERTON_VERSION;
  if (rowsByName == nullptr) {
    PyObject* rows = PyDict_New();
    if (rows == nullptr) throw py::error_already_set();
    for (int i = 0; i < CommandRowCount(); ++i) {
      // The first row of a name wins, as in FindCommand.
      if (PyDict_GetItemString(rows, CommandRows()[i].name) != nullptr) continue;
      py::object index = py::int_(i);
      if (PyDict_SetItemString(rows, CommandRows()[i].name, index.ptr()) != 0) {
        Py_DECREF(rows);
        throw py::error_already_set();
      }
    }
    rowsByName = rows;
  }
  m.def("call", &Call, py::arg("name"),
        "call(name, *args): runs the command `name` of the module's table with the arguments as "
        "MATLAB would give them, and hands back its answer: the result code (int), a float "
        "array for the rows that answer values, (count, ports) for GetAvailablePorts, and "
        "(identifier, message) for GetLastStatus (the last call of the calling thread). -999 "
        "for a name that is no command.");
  m.def("_noop", &Noop, py::arg("name"),
        "_noop(name, *args): reads its name and arguments as call() does and answers a row of "
        "eight -1, doing nothing else: the floor a call's cost is measured against.");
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
