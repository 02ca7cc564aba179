# CMake generated Testfile for 
# Source directory: /work/main/foundation/localization
# Build directory: /work/main/b64/foundation/localization
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
