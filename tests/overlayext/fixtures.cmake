# Fixtures of the overlay tests, all in ${VANTREL_TEST_BIN_DIR} beside the
# test programs, which find them through their own path:
# - ShellOverlayExt.dll, a copy of the product DLL as built, so that the
#   tests load and register the real thing;
# - RegistrationProbe.dll, the shared registration writer with tables of the
#   test's choosing (see RegistrationProbe.cpp).

add_custom_command(
  OUTPUT ${VANTREL_TEST_BIN_DIR}/ShellOverlayExt.dll
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VANTREL_TEST_BIN_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:ShellOverlayExt> ${VANTREL_TEST_BIN_DIR}/ShellOverlayExt.dll
  DEPENDS ShellOverlayExt $<TARGET_FILE:ShellOverlayExt>
  COMMENT "Copying ShellOverlayExt.dll beside the tests")
add_custom_target(ShellOverlayExtForTests DEPENDS ${VANTREL_TEST_BIN_DIR}/ShellOverlayExt.dll)

add_library(RegistrationProbe MODULE
            ${CMAKE_CURRENT_LIST_DIR}/RegistrationProbe.cpp
            ${CMAKE_CURRENT_LIST_DIR}/RegistrationProbe.def)
set_target_properties(RegistrationProbe PROPERTIES PREFIX ""
                      LIBRARY_OUTPUT_DIRECTORY ${VANTREL_TEST_BIN_DIR})
target_link_libraries(RegistrationProbe PRIVATE foundation)
if(VANTREL_ARCH STREQUAL "x86")
  target_link_options(RegistrationProbe PRIVATE -Wl,--enable-stdcall-fixup)
endif()
vantrel_warnings(RegistrationProbe)

# Each overlay test needs the fixtures built first; the registration tests
# also start the shell host.
foreach(test OverlayRules_test OverlayDll_test OverlayRegistration_test Registration_test)
  if(TARGET ${test})
    add_dependencies(${test} ShellOverlayExtForTests RegistrationProbe ShellHost)
  endif()
endforeach()
