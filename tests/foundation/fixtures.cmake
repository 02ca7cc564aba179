# Fixture DLLs of the foundation tests, built beside the test programs.

# vtest_planted.dll: a library found through the search path (the program's
# folder) but absent from the system folder (Settings_test).
add_library(vtest_planted SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/PlantedLibrary.cpp)
set_target_properties(vtest_planted PROPERTIES PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_BIN_DIR})
vantrel_warnings(vtest_planted)
add_dependencies(Settings_test vtest_planted)
