// The MEX C API as far as the gateway uses it, for the test builds only.
//
// MATLAB's own build of the module uses MATLAB's headers and libraries. The Windows stage
// (scripts/windows-stage.sh) builds the unchanged gateway source against this declaration instead,
// into a DLL that our test host (mex_host.cpp) loads and serves the way MATLAB does: the host
// program implements these functions and exports them, and the DLL imports them from it. The
// 64-bit layout is MATLAB's: sizes are size_t. On Linux the gateway's locale test
// (tests/gateway/gateway_locale_test.cpp) links the gateway into a test program that serves them.
#pragma once

#include <cstddef>

#if !defined(_WIN32)
#define QUAVERTON_MEX_API extern "C"
#elif defined(QUAVERTON_MEX_HOST)
#define QUAVERTON_MEX_API extern "C" __declspec(dllexport)
#else
#define QUAVERTON_MEX_API extern "C" __declspec(dllimport)
#endif

using mwSize = std::size_t;
struct mxArray;
enum mxComplexity { mxREAL = 0, mxCOMPLEX };

QUAVERTON_MEX_API bool mxIsNumeric(const mxArray* a);
QUAVERTON_MEX_API bool mxIsLogical(const mxArray* a);
QUAVERTON_MEX_API bool mxIsComplex(const mxArray* a);
QUAVERTON_MEX_API bool mxIsSparse(const mxArray* a);
QUAVERTON_MEX_API bool mxIsEmpty(const mxArray* a);
QUAVERTON_MEX_API bool mxIsChar(const mxArray* a);
QUAVERTON_MEX_API bool mxIsDouble(const mxArray* a);
QUAVERTON_MEX_API std::size_t mxGetNumberOfElements(const mxArray* a);
QUAVERTON_MEX_API double mxGetScalar(const mxArray* a);
/// Copies the text into buffer (at most length - 1 characters, terminated); 0, or 1 when cut.
QUAVERTON_MEX_API int mxGetString(const mxArray* a, char* buffer, mwSize length);
QUAVERTON_MEX_API mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity);
QUAVERTON_MEX_API double* mxGetPr(const mxArray* a);
/// A 1xN char array holding the text.
QUAVERTON_MEX_API mxArray* mxCreateString(const char* text);

/// Registers the function run before the module is unloaded. 0.
QUAVERTON_MEX_API int mexAtExit(void (*exitFunction)(void));
/// Ends the call with an error message: does not return to the module.
QUAVERTON_MEX_API __attribute__((noreturn)) void mexErrMsgTxt(const char* message);

// The module's entry point, exported from the DLL.
#if !defined(_WIN32)
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
#elif defined(QUAVERTON_MEX_HOST)
using MexFunction = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
#else
extern "C" __declspec(dllexport) void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                  const mxArray* prhs[]);
#endif
