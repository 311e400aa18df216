# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, which
# C++ threads and Qt need). The libraries come from scripts/windows-deps:
#
#   cmake -S . -B build-win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DMERVANO_WINDOWS_PREFIX=<cache>/prefix
#
# The prefix may also come from the environment (MERVANO_WINDOWS_PREFIX).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MERVANO_WINDOWS_PREFIX AND DEFINED ENV{MERVANO_WINDOWS_PREFIX})
  set(MERVANO_WINDOWS_PREFIX "$ENV{MERVANO_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MERVANO_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${MERVANO_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(MERVANO_WINDOWS_PREFIX)
  list(APPEND CMAKE_PREFIX_PATH ${MERVANO_WINDOWS_PREFIX})
  # pkg-config must see the Windows .pc files only, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${MERVANO_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# moc, rcc and uic are Debian's own, of the same Qt version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
