# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads), used by
# scripts/build-windows.sh. HALVORN_MINGW_DEPS names the folder where that script installed the
# libraries it built for Windows (libpng, libjpeg, GoogleTest).
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (toolchainPrefix x86_64-w64-mingw32)
set (CMAKE_C_COMPILER ${toolchainPrefix}-gcc-posix)
set (CMAKE_CXX_COMPILER ${toolchainPrefix}-g++-posix)
set (CMAKE_RC_COMPILER ${toolchainPrefix}-windres)
set (CMAKE_AR ${toolchainPrefix}-gcc-ar-posix)
set (CMAKE_RANLIB ${toolchainPrefix}-gcc-ranlib-posix)

# Try-compiles see the same folder of libraries.
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVORN_MINGW_DEPS)

set (CMAKE_FIND_ROOT_PATH /usr/${toolchainPrefix})

if (HALVORN_MINGW_DEPS)
    list (APPEND CMAKE_FIND_ROOT_PATH ${HALVORN_MINGW_DEPS})
    list (APPEND CMAKE_PREFIX_PATH ${HALVORN_MINGW_DEPS})
    set (CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${HALVORN_MINGW_DEPS}/include)
    set (CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${HALVORN_MINGW_DEPS}/include)
    # Quoted for the shell that runs the link: the cache may sit under a folder with a blank.
    set (halvornDepsLibraries "\"-L${HALVORN_MINGW_DEPS}/lib\"")
endif()

set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs the framework's CMake package in the build machine's own library folder,
# which a cross build does not search. Its build-time helper runs on the build machine.
set (JUCE_DIR /usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5)

# Everything that MinGW's runtime would otherwise bring as DLLs (libgcc, libstdc++,
# winpthread) is linked in: the executables need only Windows' own DLLs beside them.
set (CMAKE_EXE_LINKER_FLAGS_INIT "-static ${halvornDepsLibraries}")
