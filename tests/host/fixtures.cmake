# ShellHost.exe: the stand-in for Explorer that loads shell extensions from
# the registry (see ShellHost.cpp). Every .cpp file in this folder that is
# not a test belongs to it; each command is one file. It links no code of
# ours: what it knows of the extensions it learns from the registry, and of
# the application from its public marks (Application.cpp).
file(GLOB VANTREL_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER VANTREL_HOST_SOURCES EXCLUDE REGEX "_test\\.cpp$")
# AppStandIn.cpp is a program of its own (below).
list(FILTER VANTREL_HOST_SOURCES EXCLUDE REGEX "/AppStandIn\\.cpp$")
# The menu command hands the selection over in the test kit's CF_HDROP data
# object; the host and the stand-in name their own account as the tests do.
# These are the pieces of test support they share.
list(APPEND VANTREL_HOST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/../support/HdropDataObject.cpp
     ${CMAKE_CURRENT_LIST_DIR}/../support/ProcessUser.cpp)
add_executable(ShellHost ${VANTREL_HOST_SOURCES})
target_include_directories(ShellHost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ShellHost PRIVATE ole32 oleaut32 uuid shell32 shlwapi advapi32 gdiplus gdi32 user32)
vantrel_warnings(ShellHost)
set_target_properties(ShellHost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_BIN_DIR})
vantrel_check_imports(ShellHost)

# AppStandIn.exe: a stand-in for the application at the receiving end of the
# context menu's commands (see AppStandIn.cpp).
add_executable(AppStandIn ${CMAKE_CURRENT_LIST_DIR}/AppStandIn.cpp
               ${CMAKE_CURRENT_LIST_DIR}/../support/ProcessUser.cpp)
target_include_directories(AppStandIn PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
vantrel_warnings(AppStandIn)
set_target_properties(AppStandIn PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_BIN_DIR})
vantrel_check_imports(AppStandIn)

# StockIconProbe.dll: a module with an icon whose code marks any process that
# runs it (see probe/StockIconProbe.cpp), for the placeholder icon tests.
set(_probe_rc ${CMAKE_CURRENT_BINARY_DIR}/StockIconProbe.rc)
file(WRITE ${_probe_rc} "4 ICON \"${CMAKE_SOURCE_DIR}/menuext/res/menu_sync.ico\"\n")
add_library(StockIconProbe MODULE ${CMAKE_CURRENT_LIST_DIR}/probe/StockIconProbe.cpp ${_probe_rc})
set_target_properties(StockIconProbe PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${VANTREL_TEST_BIN_DIR})
vantrel_warnings(StockIconProbe)

# The menu tests that drive the host also need ShellMenuExt.dll beside them:
# ShellMenuExtForTests, made in tests/menuext/fixtures.cmake.
foreach(test PlaceholderIcon_test ShellFileIcon_test MenuRegistration_test ShellHost_test)
  if(TARGET ${test})
    add_dependencies(${test} ShellMenuExtForTests StockIconProbe ShellHost AppStandIn)
  endif()
endforeach()

# The scripts around the host (scripts/host.sh and its plain words, the
# Wine emulator's restart of a program Wine could not start), tested on the
# Linux side of a build that runs under Wine.
if(CMAKE_HOST_UNIX AND CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME host_scripts_test
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/host_scripts_test.py)
    set_tests_properties(host_scripts_test PROPERTIES TIMEOUT 120)
  endif()
endif()
