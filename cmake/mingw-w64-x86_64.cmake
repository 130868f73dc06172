# Cross-builds for 64-bit Windows with Debian's mingw-w64 (x86_64-w64-mingw32), whose posix
# thread model gives std::thread and std::mutex. The programs link libgcc, libstdc++ and
# winpthreads statically, so an .exe needs only system DLLs and the ones built beside it.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Libraries are looked up in mingw's own tree and in build/windows-deps/, which
# scripts/build-windows-deps fills (set TARVEX_WINDOWS_DEPS to use another folder).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEX_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVEX_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVEX_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVEX_MINGW_HOST}-windres)
# The compilers' "-posix" suffix hides the tool prefix from CMake, so the binutils are named.
set(CMAKE_AR ${TARVEX_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${TARVEX_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")
set(CMAKE_NM ${TARVEX_MINGW_HOST}-gcc-nm-posix CACHE FILEPATH "Symbol lister")
set(CMAKE_OBJDUMP ${TARVEX_MINGW_HOST}-objdump CACHE FILEPATH "Object dumper")
set(CMAKE_STRIP ${TARVEX_MINGW_HOST}-strip CACHE FILEPATH "Stripper")

if(DEFINED ENV{TARVEX_WINDOWS_DEPS})
  set(TARVEX_WINDOWS_DEPS "$ENV{TARVEX_WINDOWS_DEPS}")
elseif(NOT TARVEX_WINDOWS_DEPS)
  get_filename_component(TARVEX_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps"
                         ABSOLUTE)
endif()
# try_compile projects read this file again: they get the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVEX_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEX_MINGW_HOST} "${TARVEX_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the Windows tree only, with the static libraries' own needs.
set(ENV{PKG_CONFIG_LIBDIR}
    "${TARVEX_WINDOWS_DEPS}/lib/pkgconfig:/usr/${TARVEX_MINGW_HOST}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
unset(ENV{PKG_CONFIG_PATH})

# zlib is linked in rather than shipped as zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# -static makes the linker prefer lib*.a over DLL import libraries for the runtime libraries;
# the system's import libraries (ws2_32, odbc32, ...) are archives and still name their DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
