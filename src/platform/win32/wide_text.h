// UTF-8 inside the module, UTF-16 at the wide-character Win32 calls: the conversions between them.
//
// The ANSI calls (CreateFileA, GetEnvironmentVariableA, fopen) go through the system's code page,
// which on a Western system turns a profile folder C:\Users\Łukasz into "Lukasz" and 李雷 into
// "??": the path then names another folder or none. Every path of the Win32 half goes through
// these two instead.
#pragma once

#include <windows.h>

#include <string>

namespace quaverton::platform::win32 {

/// The UTF-16 form of UTF-8 text; empty for null, empty or invalid text (or no memory).
inline std::wstring Widen(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::wstring();
  try {
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 1) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], length) !=
        length) {
      return std::wstring();
    }
    wide.resize(static_cast<std::size_t>(length - 1));  // the terminator
    return wide;
  } catch (...) {
    return std::wstring();
  }
}

/// The UTF-8 form of `length` UTF-16 units; empty when they cannot be converted (or no memory).
inline std::string Narrow(const wchar_t* text, int length) {
  if (text == nullptr || length <= 0) return std::string();
  try {
    const int size =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr,
                              nullptr);
    if (size <= 0) return std::string();
    std::string narrow(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, &narrow[0], size,
                              nullptr, nullptr) != size) {
      return std::string();
    }
    return narrow;
  } catch (...) {
    return std::string();
  }
}

}  // namespace quaverton::platform::win32
