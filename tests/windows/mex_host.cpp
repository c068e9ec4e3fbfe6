// A Windows host of QuavertonMex.mexw64, standing in for MATLAB: it serves the MEX API the module
// imports (mex.h, exported from this program), loads the module with LoadLibrary, calls its
// mexFunction as MATLAB does, and unloads it as `clear` does: the exit hook first, then
// FreeLibrary. The units run against quaverton-sim on ptys that Wine's dosdevices name COMn.
//
// usage: quaverton_mex_host.exe <QuavertonMex.mexw64> <port A> <port B> <missing port>
//                               <unlisted port>
//        with a simulator on port A (firmware 3.30, devices 1 and 2) and one on port B, both
//        listed by the system as serial ports; the unlisted port opens, but the system does not
//        name it.
#define QUAVERTON_MEX_HOST
#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "checks.h"
#include "mex.h"
#include "sim_link.h"

using namespace quaverton::windows_checks;

// --- the MEX API, as MATLAB serves it ---------------------------------------------------------

struct mxArray {
  enum class Kind { kDouble, kChar, kLogical } kind = Kind::kDouble;
  mwSize m = 0;
  mwSize n = 0;
  std::vector<double> real;
  std::string text;
};

namespace {

struct MexError {
  std::string message;
};

void (*exitHook)(void) = nullptr;
int exitHookRegistrations = 0;

}  // namespace

bool mxIsNumeric(const mxArray* a) { return a->kind == mxArray::Kind::kDouble; }
bool mxIsLogical(const mxArray* a) { return a->kind == mxArray::Kind::kLogical; }
bool mxIsComplex(const mxArray*) { return false; }
bool mxIsSparse(const mxArray*) { return false; }
bool mxIsEmpty(const mxArray* a) { return a->m == 0 || a->n == 0; }
bool mxIsChar(const mxArray* a) { return a->kind == mxArray::Kind::kChar; }
bool mxIsDouble(const mxArray* a) { return a->kind == mxArray::Kind::kDouble; }
std::size_t mxGetNumberOfElements(const mxArray* a) {
  return a->kind == mxArray::Kind::kChar ? a->text.size() : a->m * a->n;
}
double mxGetScalar(const mxArray* a) {
  if (a->kind == mxArray::Kind::kChar) return a->text.empty() ? 0.0 : a->text[0];
  return a->real.empty() ? 0.0 : a->real[0];
}
int mxGetString(const mxArray* a, char* buffer, mwSize length) {
  if (a->kind != mxArray::Kind::kChar || buffer == nullptr || length == 0) return 1;
  const std::size_t copied = std::min<std::size_t>(a->text.size(), length - 1);
  std::memcpy(buffer, a->text.data(), copied);
  buffer[copied] = '\0';
  return copied < a->text.size() ? 1 : 0;
}
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity) {
  mxArray* a = new mxArray;
  a->m = m;
  a->n = n;
  a->real.assign(m * n, 0.0);
  return a;
}
double* mxGetPr(const mxArray* a) { return const_cast<double*>(a->real.data()); }
mxArray* mxCreateString(const char* text) {
  mxArray* a = new mxArray;
  a->kind = mxArray::Kind::kChar;
  a->text = text != nullptr ? text : "";
  a->m = 1;
  a->n = a->text.size();
  return a;
}
int mexAtExit(void (*exitFunction)(void)) {
  exitHook = exitFunction;
  ++exitHookRegistrations;
  return 0;
}
void mexErrMsgTxt(const char* message) { throw MexError{message != nullptr ? message : ""}; }

// --- the module as MATLAB sees it ------------------------------------------------------------

namespace {

// One argument of a call: a number or a text.
struct Arg {
  Arg(double v) : array(mxCreateDoubleMatrix(1, 1, mxREAL)) { array->real[0] = v; }
  Arg(int v) : Arg(static_cast<double>(v)) {}
  Arg(const char* s) : array(new mxArray) {
    array->kind = mxArray::Kind::kChar;
    array->m = 1;
    array->n = std::strlen(s);
    array->text = s;
  }
  std::shared_ptr<mxArray> array;
};

struct Outputs {
  std::vector<std::vector<double>> values;  // one row a filled output
  std::vector<std::string> texts;            // the text of each filled output ("" for numbers)
  bool raised = false;
  std::string error;
  double First() const { return values.empty() || values[0].empty() ? NAN : values[0][0]; }
};

class Module {
 public:
  bool Load(const char* path) {
    path_ = path;
    library_ = ::LoadLibraryA(path);
    if (library_ == nullptr) return false;
    // Through void*: GetProcAddress types every export as a function of no arguments.
    entry_ = reinterpret_cast<MexFunction>(
        reinterpret_cast<void*>(::GetProcAddress(library_, "mexFunction")));
    return entry_ != nullptr;
  }

  // As MATLAB calls it: room for at least one output (it becomes `ans`), every one created by
  // the module owned by the caller afterwards.
  Outputs Call(int nlhs, std::vector<Arg> args) {
    std::vector<const mxArray*> in;
    for (const Arg& a : args) in.push_back(a.array.get());
    std::vector<mxArray*> out(nlhs > 0 ? nlhs : 1, nullptr);
    Outputs result;
    try {
      entry_(nlhs, out.data(), static_cast<int>(in.size()), in.data());
    } catch (const MexError& e) {
      result.raised = true;
      result.error = e.message;
    }
    for (mxArray* o : out) {
      if (o == nullptr) continue;
      result.values.push_back(o->real);
      result.texts.push_back(o->text);
      delete o;
    }
    return result;
  }
  double Answer(std::vector<Arg> args) { return Call(1, std::move(args)).First(); }
  std::vector<double> Row(std::vector<Arg> args) {
    Outputs o = Call(1, std::move(args));
    return o.values.empty() ? std::vector<double>() : o.values[0];
  }

  // `clear QuavertonMex`: the registered exit hook, then the library goes.
  bool Unload() {
    if (exitHook != nullptr) exitHook();
    exitHook = nullptr;
    const bool freed = ::FreeLibrary(library_) != 0;
    library_ = nullptr;
    return freed;
  }
  bool Resident() const { return ::GetModuleHandleA(path_.c_str()) != nullptr; }

 private:
  std::string path_;
  HMODULE library_ = nullptr;
  MexFunction entry_ = nullptr;
};

std::string Text(const std::vector<double>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%.10g", i ? " " : "", v[i]);
    s += number;
  }
  return s + "]";
}

std::string Letters(const std::vector<std::vector<std::uint8_t>>& frames) {
  std::string s;
  for (const auto& f : frames) s += static_cast<char>(f[0]);
  return s;
}

int ThreadsOfThisProcess() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
  return count;
}

// Waits until the poller has reported `expected` for longer than two of its cycles.
bool WaitForPosition(Module& mex, double h, int device, const std::vector<double>& expected,
                     std::vector<double>* last) {
  int same = 0;
  for (int k = 0; k < 200; ++k) {
    *last = mex.Row({"GetCurrentPosition", h, device});
    same = *last == expected ? same + 1 : 0;
    if (same >= 6) return true;
    ::Sleep(50);
  }
  return false;
}

bool WaitForStatus(Module& mex, double h, double status, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 50) {
    if (mex.Answer({"GetDeviceStatus", h}) == status) return true;
    ::Sleep(50);
  }
  return false;
}

std::vector<std::uint8_t> MoveFrame(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  std::vector<std::uint8_t> frame{'M'};
  for (std::uint32_t v : {x, y, z}) {
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::printf("usage: %s <module> <port A> <port B> <missing port> <unlisted port>\n", argv[0]);
    return 2;
  }
  const int portA = std::atoi(argv[2]);
  const int portB = std::atoi(argv[3]);
  const int missing = std::atoi(argv[4]);
  const int unlisted = std::atoi(argv[5]);
  SimLink simA(portA);
  SimLink simB(portB);
  if (!Check(simA.Known() && simB.Known(), "simulators named in the environment")) {
    return Finish("mex host");
  }
  const bool wine = UnderWine();
  std::printf("running under %s\n", wine ? "Wine" : "Windows");

  // Whatever the environment says, the log is looked for where the module puts it.
  char profile[MAX_PATH] = {};
  ::GetEnvironmentVariableA("USERPROFILE", profile, sizeof profile);
  const std::string logPath = std::string(profile) + "\\Quaverton_SerialLog.txt";
  ::DeleteFileA(logPath.c_str());

  const int threadsBefore = ThreadsOfThisProcess();
  Module mex;
  Group("load");
  if (!Check(mex.Load(argv[1]), "LoadLibrary and mexFunction", "%s, error %lu", argv[1],
             ::GetLastError())) {
    return Finish("mex host");
  }
  {
    const Outputs none = mex.Call(0, {});
    Check(none.raised && none.error == "No input parameters!", "a call without arguments raises",
          "'%s'", none.error.c_str());
    Check(exitHookRegistrations == 1 && exitHook != nullptr,
          "the first call registers the exit hook");
    Check(mex.Answer({"NoSuchCommand"}) == -999, "unknown command answers -999");
    Check(mex.Answer({3.0}) == -999, "a name that is not text answers -999");
  }

  Group("ports");
  {
    const double start = NowMs();
    const Outputs listed = mex.Call(2, {"GetAvailablePorts"});
    std::printf("GetAvailablePorts took %.1f ms\n", NowMs() - start);
    const std::vector<double> list =
        listed.values.size() == 2 ? listed.values[1] : std::vector<double>();
    auto has = [&](double p) { return std::find(list.begin(), list.end(), p) != list.end(); };
    Check(listed.First() == static_cast<double>(list.size()), "count and list agree", "%g, %s",
          listed.First(), Text(list).c_str());
    Check(has(portA) && has(portB), "both simulated ports listed as free", "%s",
          Text(list).c_str());
    Check(!has(missing) && !has(-missing), "a missing port is not listed", "%s",
          Text(list).c_str());
    // Only the names the system lists are opened: one it does not name is not tried.
    Check(!has(unlisted) && !has(-unlisted), "a port the system does not list is not probed",
          "COM%d in %s", unlisted, Text(list).c_str());
    Check(mex.Answer({"InitializeUnit", missing}) == 2, "a missing port answers 2");
    const Outputs status = mex.Call(2, {"GetLastStatus"});
    Check(status.texts.size() == 2 && status.texts[0] == "QuavertonMex:noSuchPort" &&
              status.texts[1].find("does not exist") != std::string::npos,
          "GetLastStatus names the missing port", "%s",
          status.texts.empty() ? "(none)" : status.texts[0].c_str());
  }

  Group("open and identify");
  const double h = mex.Answer({"InitializeUnit", portA});
  if (!Check(h >= 1 && h <= 8, "InitializeUnit gives a handle", "%g", h)) return Finish("mex host");
  Check(mex.Answer({"InitializeUnit", portA}) == h, "the same port gives the same handle");
  Check(mex.Answer({"GetVersion", h}) == 330, "firmware 3.30", "%g", mex.Answer({"GetVersion", h}));
  Check(mex.Row({"GetDeviceMask", h}) == std::vector<double>{1, 1, 0, 0}, "devices 1 and 2", "%s",
        Text(mex.Row({"GetDeviceMask", h})).c_str());
  Check(mex.Answer({"GetDeviceStatus", h}) == 1, "online");
  Check(mex.Answer({"GetCurrentDevice", h}) == 1, "device 1 active");
  Check(mex.Row({"GetCurrentPosition", h, 1}) == std::vector<double>{10000, 10000, 5000},
        "first position", "%s", Text(mex.Row({"GetCurrentPosition", h, 1})).c_str());
  {
    // The module's named mutexes: the registry's and this unit's line.
    const unsigned pid = ::GetCurrentProcessId();
    const std::string names[] = {
        "QUAVERTON_GLOBAL_MUTEX_" + std::to_string(pid),
        "QUAVERTON_COMM_MUTEX_" + std::to_string(pid) + "_" + std::to_string(portA)};
    for (const std::string& name : names) {
      const HANDLE m = ::OpenMutexA(SYNCHRONIZE, FALSE, name.c_str());
      Check(m != nullptr, "named mutex exists", "%s", name.c_str());
      if (m != nullptr) ::CloseHandle(m);
    }
    // The log's is unnamed: another program that made it first under a name it can guess
    // could hold it and stall every log write of MATLAB's.
    const std::string logName = "QUAVERTON_LOG_MUTEX_" + std::to_string(pid);
    const HANDLE m = ::OpenMutexA(SYNCHRONIZE, FALSE, logName.c_str());
    Check(m == nullptr, "the log's mutex has no name", "%s opens", logName.c_str());
    if (m != nullptr) ::CloseHandle(m);
  }
  {
    // Windows refuses a second open of a held port, and the scan lists it as held (-n). Wine
    // opens it again: the stage does not cover the exclusive open.
    const Outputs listed = mex.Call(2, {"GetAvailablePorts"});
    const std::vector<double> list =
        listed.values.size() == 2 ? listed.values[1] : std::vector<double>();
    const double expected = wine ? portA : -portA;
    Check(std::find(list.begin(), list.end(), expected) != list.end(),
          wine ? "Wine's answer: a held port scans as free" : "a held port scans as held", "%s",
          Text(list).c_str());
  }

  Group("moves");
  std::vector<double> last;
  {
    const std::vector<double> before = mex.Row({"GetCurrentPosition", h, 1});
    simA.Command("knob 1 1600 0 -16");  // 100 µm in X, -1 µm in Z, no command involved
    const std::vector<double> expected{before[0] + 100, before[1], before[2] - 1};
    Check(WaitForPosition(mex, h, 1, expected, &last), "a knob turn seen by the poller",
          "at %s, expected %s", Text(last).c_str(), Text(expected).c_str());
  }
  {
    // 9000.04 µm is 144000.64 microsteps: the controller is sent 144001.
    simA.Command("clear");
    Check(mex.Answer({"SetCurrentPosition", h, 1, 9000.04, 9500.0, 4800.5}) == 0, "move accepted");
    const auto records = simA.Records(true);
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& r : records) frames.push_back(r.bytes);
    Check(frames.size() == 1 && frames[0] == MoveFrame(144001, 152000, 76808),
          "the move's frame as the simulator recorded it", "frames '%s'", Letters(frames).c_str());
    if (frames.size() == 1) {
      // 10 ms between bytes: 12 gaps, 120 ms at the least. Sleeps of whole 15.6 ms ticks (the
      // system timer not raised) would stretch the frame to 187 ms; Wine's sleeps follow the
      // host's clock whatever the timer resolution, so there this shows the pacing, not the
      // resolution.
      const double spanMs = 1000.0 * (records[0].lastS - records[0].firstS);
      std::printf("a 13-byte move frame took %.1f ms on the wire (floor 120 ms)\n", spanMs);
      Check(spanMs >= 119.5 && spanMs < 187.0,
            "the move frame is paced at 10 ms a byte, not at a 15.6 ms tick", "%.1f ms", spanMs);
    }
    Check(WaitForPosition(mex, h, 1, {9000.0625, 9500, 4800.5}, &last), "the move arrives", "at %s",
          Text(last).c_str());
  }
  {
    const std::vector<double> p = mex.Row({"GetCurrentPosition", h, 1});
    const std::vector<double> target{p[0] + 300, p[1] - 200, p[2] + 100};
    Check(mex.Answer({"SetStraightLine", h, 1, 4}) == 0, "straight line on");
    simA.Command("clear");
    Check(mex.Answer({"SetCurrentPosition", h, 1, target[0], target[1], target[2]}) == 0,
          "straight move accepted");
    Check(mex.Answer({"SetStraightLine", h, 0, 4}) == 0, "straight line off");
    const auto frames = simA.Frames(true);
    Check(Letters(frames) == "OSF" && frames[1].size() == 14 && frames[1][1] == 12,
          "a straight move on firmware 3.30 is O, S (speed 12), F", "'%s'",
          Letters(frames).c_str());
    Check(WaitForPosition(mex, h, 1, target, &last), "the straight move arrives", "at %s",
          Text(last).c_str());
  }
  {
    // The acknowledgement comes at the end of the move: 9300 µm at 3000 µm/s, about 3.1 s.
    simA.Command("clear");
    const double start = NowMs();
    const double answer = mex.Answer({"CommandHome", h});
    const double elapsedMs = NowMs() - start;
    Check(answer == 1 && elapsedMs >= 3000.0 && elapsedMs < 5000.0,
          "home answers with the acknowledgement at the end of the move", "%g after %.0f ms",
          answer, elapsedMs);
    const auto frames = simA.Frames(true);
    Check(frames.size() == 1 && frames[0] == std::vector<std::uint8_t>{'H'}, "one H frame sent",
          "'%s'", Letters(frames).c_str());
    Check(WaitForPosition(mex, h, 1, {0, 0, 0}, &last), "home reached", "at %s",
          Text(last).c_str());
  }

  Group("pulled line");
  {
    simA.Command("drop");
    Check(WaitForStatus(mex, h, 0, 5000), "the unit goes offline with the line");
    simA.Command("restore");
    Check(WaitForStatus(mex, h, 1, 8000), "and comes back when it is plugged in again");
    simA.Command("knob 1 160 0 0");
    Check(WaitForPosition(mex, h, 1, {10, 0, 0}, &last), "the poller reads the new line", "at %s",
          Text(last).c_str());
  }

  Group("second unit, close");
  const double h2 = mex.Answer({"InitializeUnit", portB});
  Check(h2 >= 1 && h2 <= 8 && h2 != h, "a second unit gets its own handle", "%g and %g", h, h2);
  Check(mex.Answer({"GetVersion", h2}) == 330, "the second unit identifies");
  Check(mex.Answer({"CloseUnit", h}) == 0, "CloseUnit");
  Check(mex.Answer({"GetVersion", h}) == -1, "a closed handle names no unit");
  Check(mex.Row({"GetCurrentPosition", h, 1}) == std::vector<double>{-1, -1, -1},
        "no position for a closed handle");

  Group("serial log");
  {
    std::ifstream file(logPath);
    std::vector<std::string> lines;
    for (std::string l; std::getline(file, l);) lines.push_back(l);
    const std::string a = "#" + std::to_string(portA) + ": ";
    const std::string b = "#" + std::to_string(portB) + ": ";
    auto count = [&](const std::string& prefix, char arrow) {
      int n = 0;
      for (const std::string& l : lines) {
        if (l.rfind(prefix, 0) == 0 && l.find(std::string(" ") + arrow + " ") != std::string::npos)
          ++n;
      }
      return n;
    };
    Check(!lines.empty() && lines[0].rfind("Version: ", 0) == 0 &&
              lines[0].find(", Time: ") != std::string::npos,
          "the log in the profile folder starts with its header", "%s: '%s'", logPath.c_str(),
          lines.empty() ? "(no file)" : lines[0].c_str());
    Check(count(a, '>') > 0 && count(a, '<') > 0, "frames and replies of the first port logged");
    Check(count(b, '>') > 0 && count(b, '<') > 0, "and of the second port");
  }

  Group("unload with a unit open");
  {
    Check(ThreadsOfThisProcess() > threadsBefore, "a poller runs while the unit is open");
    const bool freed = mex.Unload();
    Check(freed && !mex.Resident(), "exit hook, then FreeLibrary unloads the module");
    Check(ThreadsOfThisProcess() == threadsBefore, "the poller was joined",
          "%d threads before loading, %d after unloading", threadsBefore, ThreadsOfThisProcess());
    simB.Command("clear");
    ::Sleep(300);
    Check(simB.Frames(false).empty(), "nothing is sent after the unload");
  }

  Group("reload");
  {
    exitHookRegistrations = 0;
    Check(mex.Load(argv[1]), "LoadLibrary again");
    const double again = mex.Answer({"InitializeUnit", portB});
    Check(again >= 1 && again <= 8 && mex.Answer({"GetVersion", again}) == 330,
          "a reloaded module opens the port its predecessor held", "%g", again);
    Check(exitHookRegistrations == 1, "and registers its exit hook again");
    Check(mex.Unload(), "unloaded again");
  }
  return Finish("mex host");
}
