# CMake generated Testfile for 
# Source directory: /work/main/overlayext
# Build directory: /work/main/b64/overlayext
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[imports.ShellOverlayExt]=] "/usr/bin/cmake" "-DOBJDUMP=x86_64-w64-mingw32-objdump" "-DFILE=/work/main/b64/overlayext/ShellOverlayExt.dll" "-P" "/work/main/cmake/CheckImports.cmake")
set_tests_properties([=[imports.ShellOverlayExt]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/cmake/Project.cmake;33;add_test;/work/main/overlayext/CMakeLists.txt;28;vantrel_check_imports;/work/main/overlayext/CMakeLists.txt;0;")
