// The gateway leaves the host's locale alone: MATLAB and the other modules in its process share
// the C runtime's locale, so the module changes no category, and reads and writes its numbers
// with a decimal point whatever the host set. The unchanged gateway source runs here against the
// simulated controller, with this program serving the MEX API as MATLAB does.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "mex.h"
#include "simulator.h"
#include "support/scratch_folder.h"
#include "support/serial_log_file.h"
#include "support/simulated_controller.h"

// --- the MEX API, as the host serves it --------------------------------------------------------

struct mxArray {
  bool text = false;
  std::vector<double> real;
  std::string chars;
};

namespace {
void (*exitHook)(void) = nullptr;
struct MexError {};
}  // namespace

bool mxIsNumeric(const mxArray* a) { return !a->text; }
bool mxIsLogical(const mxArray*) { return false; }
bool mxIsComplex(const mxArray*) { return false; }
bool mxIsSparse(const mxArray*) { return false; }
bool mxIsEmpty(const mxArray* a) { return a->text ? a->chars.empty() : a->real.empty(); }
bool mxIsChar(const mxArray* a) { return a->text; }
bool mxIsDouble(const mxArray* a) { return !a->text; }
std::size_t mxGetNumberOfElements(const mxArray* a) {
  return a->text ? a->chars.size() : a->real.size();
}
double mxGetScalar(const mxArray* a) { return a->real.empty() ? 0.0 : a->real[0]; }
int mxGetString(const mxArray* a, char* buffer, mwSize length) {
  if (!a->text || length == 0) return 1;
  std::snprintf(buffer, length, "%s", a->chars.c_str());
  return a->chars.size() < length ? 0 : 1;
}
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity) {
  mxArray* a = new mxArray;
  a->real.assign(m * n, 0.0);
  return a;
}
double* mxGetPr(const mxArray* a) { return const_cast<double*>(a->real.data()); }
mxArray* mxCreateString(const char* text) {
  mxArray* a = new mxArray;
  a->text = true;
  a->chars = text;
  return a;
}
int mexAtExit(void (*exitFunction)(void)) {
  exitHook = exitFunction;
  return 0;
}
void mexErrMsgTxt(const char*) { throw MexError{}; }

namespace quaverton::testing {
namespace {

constexpr int kCom = 3;

struct Arg {
  Arg(double v) { array.real.push_back(v); }
  Arg(const char* s) {
    array.text = true;
    array.chars = s;
  }
  mxArray array;
};

// A call as MATLAB makes it, with one output; the first value of the answer (NaN for none).
double Call(std::vector<Arg> args) {
  std::vector<const mxArray*> in;
  for (const Arg& a : args) in.push_back(&a.array);
  mxArray* out[2] = {nullptr, nullptr};
  try {
    mexFunction(1, out, static_cast<int>(in.size()), in.data());
  } catch (const MexError&) {
  }
  double first = std::nan("");
  if (out[0] != nullptr && !out[0]->real.empty()) first = out[0]->real[0];
  delete out[0];
  delete out[1];
  return first;
}

const int kCategories[] = {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES};

std::vector<std::string> Categories() {
  std::vector<std::string> names;
  for (int category : kCategories) names.push_back(std::setlocale(category, nullptr));
  names.push_back(std::setlocale(LC_ALL, nullptr));
  return names;
}

// A locale whose numbers have a decimal comma, made in `folder` when none is installed; the
// name to give setlocale with LOCPATH as it is on return, or "" when none can be had.
std::string CommaLocale(const std::string& folder) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      std::setlocale(LC_NUMERIC, "C");
      return name;
    }
  }
  const std::string command = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  setenv("LOCPATH", folder.c_str(), 1);
  return "de_DE.UTF-8";
}

class GatewayLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    UsePortFolder(folder_.Path());
    UseProfileFolder(folder_.Path());
    ASSERT_TRUE(StartLinked(simulator_, folder_.Path(), kCom)) << "no pty";
    saved_ = std::setlocale(LC_ALL, nullptr);
  }
  void TearDown() override {
    if (exitHook != nullptr) exitHook();  // `clear QuavertonMex`: the next test starts anew
    exitHook = nullptr;
    std::setlocale(LC_ALL, saved_.c_str());
    unsetenv("LOCPATH");
  }

  // The calls of a short session; `each` runs after every one.
  template <typename Check>
  void Session(Check each) {
    Call({});
    each("a call without arguments");
    Call({"GetAvailablePorts"});
    each("GetAvailablePorts");
    const double h = Call({"InitializeUnit", kCom});
    each("InitializeUnit");
    ASSERT_EQ(h, 1);
    EXPECT_EQ(Call({"GetVersion", h}), 330) << "the version text 3.30 read with its point";
    each("GetVersion");
    EXPECT_EQ(Call({"SetCurrentPosition", h, 1, 100.125, 2000.5, 30.0}), 0);
    each("SetCurrentPosition");
    EXPECT_EQ(Call({"CloseUnit", h}), 0);
    each("CloseUnit");
  }

  ScratchFolder folder_{"quaverton-gateway-locale-"};
  sim::Simulator simulator_{FastConfig()};
  std::string saved_;
};

TEST_F(GatewayLocale, NoCategoryChangesAcrossACall) {
  // A host that set every category, none of them to "C".
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr) << "no C.UTF-8 locale";
  const std::vector<std::string> before = Categories();
  Session([&](const char* call) { EXPECT_EQ(Categories(), before) << "after " << call; });
}

TEST_F(GatewayLocale, NumbersKeepTheirPointUnderADecimalComma) {
  const std::string comma = CommaLocale(folder_.Path());
  if (comma.empty() || std::setlocale(LC_NUMERIC, comma.c_str()) == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma here, and localedef could not make one";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  Session([&](const char* call) {
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), comma.c_str()) << "after " << call;
  });
  const std::string log = SerialLogText(folder_.Path());
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\n#3: [0-9]+\.[0-9]{3} > 4D )")))
      << "a frame's time with a point:\n" << log;
  EXPECT_NE(log.find("X=100.12 Y=2000.50 Z=30.00\n"), std::string::npos)
      << "the target with points:\n" << log;
  EXPECT_FALSE(std::regex_search(log, std::regex(R"((^|\n)(#|X=)[^\n]*,)")))
      << "no comma in a number:\n" << log;
}

}  // namespace
}  // namespace quaverton::testing
