# ShellHost.exe: the stand-in for Explorer that loads shell extensions from
# the registry (see ShellHost.cpp). Every .cpp file in this folder that is
# not a test belongs to it; each command is one file. It links no code of
# ours: what it knows of the extensions it learns from the registry.
file(GLOB VANTREL_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(FILTER VANTREL_HOST_SOURCES EXCLUDE REGEX "_test\\.cpp$")
add_executable(ShellHost ${VANTREL_HOST_SOURCES})
target_include_directories(ShellHost PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(ShellHost PRIVATE ole32 oleaut32 uuid shell32 shlwapi advapi32)
vantrel_warnings(ShellHost)
set_target_properties(ShellHost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VANTREL_TEST_BIN_DIR})
vantrel_check_imports(ShellHost)
