# CMake generated Testfile for 
# Source directory: /work/main/third_party
# Build directory: /work/main/b64/third_party
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("../googletest")
