# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads). Test programs run under
# wine through wine.sh. Without Qt every program is linked static, so it needs no DLLs beside
# it; with the Qt that scripts/build-windows-qt.sh builds (KESTRAND_WINDOWS_QT, its folder) they
# share the mingw runtime DLLs with Qt's DLLs, so that one C++ runtime serves the process.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT KESTRAND_WINDOWS_QT)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
else()
  list(APPEND CMAKE_FIND_ROOT_PATH ${KESTRAND_WINDOWS_QT})
  # Qt's build tools (moc, uic, rcc) are the Linux Qt's, of the same version.
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()
# GCC 12 at -O3 reports false -Wrestrict faults inside std::string.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of the Release build")

# wine.sh starts wine detached from the caller's output (once per prefix) and then runs the
# program; the prefix lives in the build folder.
set(KESTRAND_WINE ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
set(KESTRAND_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${KESTRAND_WINE} ${KESTRAND_WINEPREFIX} run)
