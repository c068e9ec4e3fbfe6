// MATLAB/Octave entry point of QuavertonMex: argument reading and the answers.
//
// Thin on purpose: first-call set-up, MATLAB's arrays read as the command table's arguments
// (gateway/command_table.h, shared with every other gateway), and its answers as MATLAB's
// outputs. Only the documented MEX C API is used, so MATLAB's mex and Octave's mkoctfile build
// the same file. Everything here runs on MATLAB's thread.
#include "mex.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "gateway/command_table.h"

namespace {

using namespace quaverton;

// Module-wide state. MATLAB calls one command at a time on one thread, so plain values do.
int firstCallDone = 0;

// What the last call other than GetLastStatus came to, as GetLastStatus reports it.
char lastStatusId[sizeof CommandAnswer::statusId] = "";
char lastStatusMessage[sizeof CommandAnswer::statusMessage] = "";

void KeepStatus(const CommandAnswer& answer) {
  std::memcpy(lastStatusId, answer.statusId, sizeof lastStatusId);
  std::memcpy(lastStatusMessage, answer.statusMessage, sizeof lastStatusMessage);
}

// The arguments after the command name, read from MATLAB's arrays.
//
// A number is read from a real, full, non-empty array of a numeric class (double, single or an
// integer class) or a logical one (true is 1, false 0, as MATLAB users write flags), taking its
// first element as mxGetScalar does. Anything else (text, cell, struct, complex, sparse, empty)
// has no numeric value: it reads as NaN, which makes an integer argument kIntegerInvalid and a
// device argument no device. mxGetScalar is never called on anything else.
class MexArgs : public CommandArgs {
 public:
  MexArgs(int count, const mxArray* const* items) : count_(count), items_(items) {}

  int Count() const override { return count_; }
  double Double(int i) const override {
    if (i < 0 || i >= count_) return std::numeric_limits<double>::quiet_NaN();
    const mxArray* a = items_[i];
    if (a == nullptr || !(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxIsSparse(a) ||
        mxIsEmpty(a)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    return mxGetScalar(a);
  }
  bool Text(int i, char* buffer, int capacity) const override {
    if (i < 0 || i >= count_ || capacity <= 0) return false;
    const mxArray* a = items_[i];
    if (a == nullptr || !mxIsChar(a)) return false;
    buffer[0] = '\0';
    mxGetString(a, buffer, static_cast<mwSize>(capacity));
    buffer[capacity - 1] = '\0';
    return true;
  }
  /// A real, full double array, as many elements as it has (MATLAB's rows of numbers).
  int Doubles(int i, double* out, int capacity) const override {
    if (i < 0 || i >= count_ || out == nullptr) return -1;
    const mxArray* a = items_[i];
    if (a == nullptr || !mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a)) return -1;
    const std::size_t n = mxGetNumberOfElements(a);
    if (n > static_cast<std::size_t>(capacity)) return -1;
    const double* pr = mxGetPr(a);
    if (n > 0 && pr == nullptr) return -1;
    for (std::size_t k = 0; k < n; ++k) out[k] = pr[k];
    return static_cast<int>(n);
  }

 private:
  int count_;
  const mxArray* const* items_;
};

mxArray* Row(const double* values, int count) {
  mxArray* out = mxCreateDoubleMatrix(1, count, mxREAL);
  double* pr = mxGetPr(out);
  for (int i = 0; i < count; ++i) pr[i] = values[i];
  return out;
}

mxArray* Scalar(double value) { return Row(&value, 1); }

// Rows that hand back values create their outputs whatever nlhs is; a result code comes back
// only when an output was asked for.
void Marshal(const CommandRow* row, std::int32_t result, const CommandAnswer& answer, int nlhs,
             mxArray* plhs[]) {
  // MATLAB always gives room for output 1, also when nlhs is 0 (it becomes `ans`).
  const CommandOutput output = row != nullptr ? row->output : CommandOutput::kResult;
  const int width = AnswerWidth(output);
  if (output == CommandOutput::kNotice) {
    // [row, id, message]: the notice's words, which are no status of the call.
    plhs[0] = Row(answer.values, width);
    if (nlhs >= 2) plhs[1] = mxCreateString(answer.noticeId);
    if (nlhs >= 3) plhs[2] = mxCreateString(answer.noticeMessage);
    return;
  }
  if (width > 0) {
    plhs[0] = Row(answer.values, width);
    return;
  }
  if (output == CommandOutput::kPorts && nlhs >= 2) {
    plhs[0] = Scalar(answer.portCount);
    plhs[1] = mxCreateDoubleMatrix(1, answer.portCount, mxREAL);
    double* pr = mxGetPr(plhs[1]);
    for (std::int32_t i = 0; i < answer.portCount; ++i) pr[i] = answer.ports[i];
    return;
  }
  if (output == CommandOutput::kStatus) {
    plhs[0] = mxCreateString(lastStatusId);
    if (nlhs >= 2) plhs[1] = mxCreateString(lastStatusMessage);
    return;
  }
  if (nlhs > 0) plhs[0] = Scalar(result);
}

// Runs when MATLAB unloads the module (clear, exit): every unit is closed and its poller joined
// before any code of the module can go away; the registry goes too, so a reload starts clean.
void OnModuleExit() {
  ShutdownCommandTable();
  firstCallDone = 0;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The C runtime's locale is the host's (an MSVC module shares it with MATLAB and every other
  // module): it stays as it is, and the module reads and writes its numbers without it.
  if (firstCallDone == 0) {
    firstCallDone = 1;
    mexAtExit(OnModuleExit);
  }
  // Before anything owns a resource: the error does not return.
  if (nrhs <= 0) {
    CommandAnswer answer;
    DescribeUnknownCommand(answer);
    KeepStatus(answer);
    mexErrMsgTxt("No input parameters!");
  }

  // A first argument that is not text is no command name: it leaves -999.
  char name[64] = {};
  if (mxIsChar(prhs[0])) mxGetString(prhs[0], name, sizeof name);

  const CommandRow* row = nullptr;
  CommandAnswer answer;
  const MexArgs args(nrhs - 1, prhs + 1);
  const std::int32_t result = RunCommand(name, args, &row, answer);
  if (row == nullptr || row->output != CommandOutput::kStatus) KeepStatus(answer);
  Marshal(row, result, answer, nlhs, plhs);
}
