# Project-wide settings: static runtime, Windows target version, the
# warnings our own code is held to, and the test emulator.

# Every binary depends on system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++)

add_compile_definitions(
  UNICODE _UNICODE
  WINVER=0x0601 _WIN32_WINNT=0x0601
  NOMINMAX
)

# Our own targets call this; third-party code keeps its own warning level.
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# On a Linux host the test programs run under Wine, in a prefix of the
# build's own. On Windows they run natively.
if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  set(WINE_TEST_PREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH
      "Wine prefix the tests run in (created on first use)")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;${WINE_TEST_PREFIX}")
endif()

# Checks that a built PE file imports nothing but system DLLs.
set(VANTREL_OBJDUMP "${CMAKE_OBJDUMP}")
if(NOT VANTREL_OBJDUMP)
  find_program(VANTREL_OBJDUMP NAMES objdump)
endif()
function(vantrel_check_imports target)
  add_test(NAME imports.${target}
           COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${VANTREL_OBJDUMP}
                   -DFILE=$<TARGET_FILE:${target}>
                   -P ${CMAKE_SOURCE_DIR}/cmake/CheckImports.cmake)
endfunction()
