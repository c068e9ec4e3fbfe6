// The C runtime locale the module needs: numbers read and written with a decimal point.
#pragma once

namespace quaverton::platform {

/// \brief Makes the C runtime read (atof) and write (printf "%.3f") numbers with a decimal point.
///        Windows: all categories to "English"; elsewhere only LC_NUMERIC to "C", so that the
///        host program's other categories (messages, character classes) stay as it set them.
///        MATLAB's thread, on the module's first call.
void SetDecimalPointLocale();

}  // namespace quaverton::platform
