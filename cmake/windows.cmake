# What the Windows build needs beyond the common one, included from the top CMakeLists.txt when
# the target is Windows.
#
# Every .exe is linked statically (C and C++ runtimes and threads), so that
# it runs alone on a machine with nothing installed. Every file opened
# through the C runtime is binary by default (mingw's binmode.o), and so are
# the standard streams (platform/windows/binary_streams.cpp, pulled into
# every executable by its symbol), as on POSIX: the programs write their own
# CR LF, and a read gets the bytes as they are.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is made with mingw-w64 (cmake/mingw-w64-x86_64.cmake)")
endif()
add_link_options(-static)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=binmode.o
  OUTPUT_VARIABLE KV_BINMODE_OBJECT OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${KV_BINMODE_OBJECT}" OR NOT EXISTS "${KV_BINMODE_OBJECT}")
  message(FATAL_ERROR "binmode.o of the mingw-w64 runtime not found")
endif()
add_link_options(${KV_BINMODE_OBJECT} -Wl,--undefined=kv_binary_standard_streams)

# GoogleTest is built from source for this target (Debian's googletest).
set(KV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the target")

if(CMAKE_CROSSCOMPILING)
  # Built on Linux, the tests run under Wine, in a prefix of the build folder
  # (scripts/windows.sh creates it). The tests are listed when ctest runs,
  # not at build time, so that building needs no Wine.
  find_program(KV_WINE NAMES wine wine64 wine-stable)
  if(KV_WINE)
    set(KV_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine-prefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${KV_WINE_PREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${KV_WINE})
  endif()
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
  # Under Wine the build folder is on drive Z:, which maps the Linux root.
  set(KV_TEST_PATH_PREFIX "Z:")
endif()
