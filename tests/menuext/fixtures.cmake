# Fixtures of the context-menu tests, in ${VANTREL_TEST_BIN_DIR} beside the
# test programs, which find them through their own path:
# - ShellMenuExt.dll, a copy of the product DLL as built, so that the tests
#   load the real thing;
# - "Vantrel Sync.exe", a stand-in for the per-user application that the
#   menu starts when no pipe exists (see fixtures/SyncAppStandIn.cpp).

# The shell host's fixtures (tests/host) depend on this target too.
add_custom_command(
  OUTPUT ${VANTREL_TEST_BIN_DIR}/ShellMenuExt.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTREL_TEST_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ShellMenuExt> ${VANTREL_TEST_BIN_DIR}/ShellMenuExt.dll
  DEPENDS ShellMenuExt $<TARGET_FILE:ShellMenuExt>
  COMMENT "Copying ShellMenuExt.dll beside the tests")
add_custom_target(ShellMenuExtForTests DEPENDS ${VANTREL_TEST_BIN_DIR}/ShellMenuExt.dll)

add_executable(SyncAppStandIn ${CMAKE_CURRENT_LIST_DIR}/fixtures/SyncAppStandIn.cpp)
target_link_libraries(SyncAppStandIn PRIVATE testsupport)
set_target_properties(SyncAppStandIn PROPERTIES OUTPUT_NAME "Vantrel Sync"
                      RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_BIN_DIR})
vantrel_warnings(SyncAppStandIn)

# Every test of this folder may load the DLL or start the stand-in.
file(GLOB _menuext_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
foreach(src IN LISTS _menuext_tests)
  get_filename_component(test ${src} NAME_WE)
  if(TARGET ${test})
    add_dependencies(${test} ShellMenuExtForTests SyncAppStandIn)
  endif()
endforeach()
