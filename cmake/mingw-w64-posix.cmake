# Toolchain for the Windows test stage: MinGW-w64 (x86_64) in its posix thread model, whose C++
# runtime has std::thread and std::mutex (GoogleTest and the suites use them). The module's own
# code uses Win32 threads either way; the cross-check keeps the default (win32) model.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_C_COMPILER ${QUAVERTON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUAVERTON_MINGW_PREFIX}-g++-posix)
