// QuavertonNull: the floor of a cached position query from MATLAB or Octave.
//
// It takes the call QuavertonMex('GetCurrentPosition', handle, device) takes and answers as it
// does (a 1x3 row of doubles), reading the name and both numbers the way the module reads them,
// and does nothing else: what is left between the two is what the module adds to a query.
#include "mex.h"

#include <cstring>
#include <limits>

namespace {

double Number(const mxArray* a) {
  if (a == nullptr || !(mxIsNumeric(a) || mxIsLogical(a)) || mxIsComplex(a) || mxIsSparse(a) ||
      mxIsEmpty(a)) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return mxGetScalar(a);
}

}  // namespace

void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs <= 0) mexErrMsgTxt("No input parameters!");
  char name[64] = {};
  if (mxIsChar(prhs[0])) mxGetString(prhs[0], name, sizeof name);
  // Read as the module reads them; nothing is done with them.
  const double handle = nrhs > 1 ? Number(prhs[1]) : 0.0;
  const double device = nrhs > 2 ? Number(prhs[2]) : 0.0;
  (void)handle;
  (void)device;
  plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
  double* pr = mxGetPr(plhs[0]);
  for (int i = 0; i < 3; ++i) pr[i] = -1.0;
}
