# Shipped DLLs without debug sections. The static C++ runtime brings its
# DWARF along, which more than doubles a DLL that Explorer and every program
# with a file dialog map. vantrel_split_debug_info(TARGET...) links each
# target through SplitDebugInfo.cmake, which moves the debug information
# into TARGET_FILE.debug beside the DLL, leaves a debug link to it in the
# DLL (gdb finds it there) and prints the DLL's size. Because this happens
# inside the link step, everything that uses the DLL afterwards (the copies
# beside the tests, the import check, registration) sees the stripped file.
#
# A linker launcher rather than a POST_BUILD step: a POST_BUILD command can
# only be added in the folder that defines the target, and the DLLs'
# folders keep to their own code. Debug builds keep their sections.

set(VANTREL_OBJCOPY "${CMAKE_OBJCOPY}")
if(NOT VANTREL_OBJCOPY)
  find_program(VANTREL_OBJCOPY NAMES objcopy)
endif()

function(vantrel_split_debug_info)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  if(NOT VANTREL_OBJCOPY)
    message(WARNING "objcopy not found: ${ARGN} keep their debug sections")
    return()
  endif()
  foreach(target IN LISTS ARGN)
    foreach(lang C CXX)
      set_property(TARGET ${target} PROPERTY ${lang}_LINKER_LAUNCHER
                   ${CMAKE_COMMAND} -DOBJCOPY=${VANTREL_OBJCOPY} -DARCH=${VANTREL_ARCH}
                   -P ${CMAKE_SOURCE_DIR}/cmake/SplitDebugInfo.cmake --)
    endforeach()
  endforeach()
endfunction()
