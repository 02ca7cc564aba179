# CMake generated Testfile for 
# Source directory: /work/main
# Build directory: /work/main/b64
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("third_party")
subdirs("foundation")
subdirs("overlayext")
subdirs("menuext")
subdirs("tests")
subdirs("bench")
