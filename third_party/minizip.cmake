# zlib and the unzip half of minizip, for the language archive reader.
#
# zlib comes from the build machine (Debian: libz-mingw-w64-dev) and is
# linked statically. minizip's unzip half is not packaged for mingw; its
# sources ship inside the binutils source tarball (Debian: binutils-source,
# folder zlib/contrib/minizip). At configure time the five files the reader
# needs are extracted from that tarball into the build tree and compiled as
# a static library of this architecture. Nothing of minizip is kept in the
# repository.
#
# For builds elsewhere:
#   -DVANTREL_MINIZIP_SOURCE_DIR=<folder>   a folder that holds unzip.c,
#                                           ioapi.c, unzip.h, ioapi.h, crypt.h
#   -DVANTREL_MINIZIP_TARBALL=<file>        another binutils or zlib tarball
#   -DVANTREL_MINIZIP_INSTALLED=ON          an installed minizip library
#                                           (headers in <include>/minizip)
#   -DVANTREL_ZLIB_LIBRARY=<file>           the static zlib to link
#
# Defines the targets `vantrel_zlib` and `vantrel_minizip` (which links
# zlib). Included once per build tree.
include_guard(GLOBAL)

set(VANTREL_MINIZIP_SOURCE_DIR "" CACHE PATH
    "Folder holding minizip's unzip.c, ioapi.c, unzip.h, ioapi.h and crypt.h (empty: take them from the tarball)")
set(VANTREL_MINIZIP_INSTALLED OFF CACHE BOOL
    "Link an installed minizip library instead of building its unzip half")

file(GLOB _vantrel_binutils_tarballs /usr/src/binutils/binutils-*.tar.xz)
list(SORT _vantrel_binutils_tarballs)
list(REVERSE _vantrel_binutils_tarballs)
list(GET _vantrel_binutils_tarballs 0 _vantrel_default_tarball)
set(VANTREL_MINIZIP_TARBALL "${_vantrel_default_tarball}" CACHE FILEPATH
    "Source tarball that carries zlib/contrib/minizip (Debian: binutils-source)")

# zlib, statically: the import library libz.dll.a lies beside libz.a and
# would make the DLL depend on zlib1.dll.
find_library(VANTREL_ZLIB_LIBRARY NAMES libz.a z)
find_path(VANTREL_ZLIB_INCLUDE_DIR zlib.h)
if(NOT VANTREL_ZLIB_LIBRARY OR NOT VANTREL_ZLIB_INCLUDE_DIR)
  message(FATAL_ERROR "zlib for ${VANTREL_ARCH} not found (Debian: libz-mingw-w64-dev); "
                      "set VANTREL_ZLIB_LIBRARY and VANTREL_ZLIB_INCLUDE_DIR")
endif()
add_library(vantrel_zlib STATIC IMPORTED GLOBAL)
set_target_properties(vantrel_zlib PROPERTIES
  IMPORTED_LOCATION "${VANTREL_ZLIB_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${VANTREL_ZLIB_INCLUDE_DIR}")

if(VANTREL_MINIZIP_INSTALLED)
  find_path(VANTREL_MINIZIP_INCLUDE_DIR unzip.h PATH_SUFFIXES minizip)
  find_library(VANTREL_MINIZIP_LIBRARY NAMES libminizip.a minizip)
  if(NOT VANTREL_MINIZIP_INCLUDE_DIR OR NOT VANTREL_MINIZIP_LIBRARY)
    message(FATAL_ERROR "installed minizip not found; set VANTREL_MINIZIP_INCLUDE_DIR "
                        "and VANTREL_MINIZIP_LIBRARY")
  endif()
  add_library(vantrel_minizip STATIC IMPORTED GLOBAL)
  set_target_properties(vantrel_minizip PROPERTIES
    IMPORTED_LOCATION "${VANTREL_MINIZIP_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${VANTREL_MINIZIP_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES vantrel_zlib)
  return()
endif()

set(_vantrel_minizip_files unzip.c ioapi.c unzip.h ioapi.h crypt.h)

if(VANTREL_MINIZIP_SOURCE_DIR)
  set(_vantrel_minizip_dir "${VANTREL_MINIZIP_SOURCE_DIR}")
else()
  set(_vantrel_minizip_dir "${CMAKE_BINARY_DIR}/third_party/minizip")
  set(_stamp "${_vantrel_minizip_dir}/.extracted-from")
  set(_have "")
  if(EXISTS "${_stamp}")
    file(READ "${_stamp}" _have)
  endif()
  if(NOT _have STREQUAL VANTREL_MINIZIP_TARBALL)
    if(NOT EXISTS "${VANTREL_MINIZIP_TARBALL}")
      message(FATAL_ERROR "minizip sources not found: no tarball at '${VANTREL_MINIZIP_TARBALL}' "
                          "(Debian: binutils-source); set VANTREL_MINIZIP_SOURCE_DIR or "
                          "VANTREL_MINIZIP_TARBALL")
    endif()
    # The tarball's top folder carries its version (binutils-2.40/...); the
    # minizip folder sits below it in zlib's own tree.
    get_filename_component(_top "${VANTREL_MINIZIP_TARBALL}" NAME)
    string(REGEX REPLACE "\\.tar(\\.[a-z0-9]+)?$" "" _top "${_top}")
    set(_members "")
    foreach(f IN LISTS _vantrel_minizip_files)
      list(APPEND _members "${_top}/zlib/contrib/minizip/${f}")
    endforeach()
    set(_scratch "${CMAKE_BINARY_DIR}/third_party/minizip-extract")
    file(REMOVE_RECURSE "${_scratch}")
    file(MAKE_DIRECTORY "${_scratch}")
    message(STATUS "Extracting minizip's unzip half from ${VANTREL_MINIZIP_TARBALL}")
    # binutils 2.40's tarball stores ioapi.c a second time as a hard link
    # to itself, which the extractor refuses after writing the real file;
    # so the outcome is judged by the files, and the tool's complaint is
    # shown only when one of them is missing.
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${VANTREL_MINIZIP_TARBALL}" -- ${_members}
                    WORKING_DIRECTORY "${_scratch}" RESULT_VARIABLE _rc
                    OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    foreach(f IN LISTS _vantrel_minizip_files)
      set(_file "${_scratch}/${_top}/zlib/contrib/minizip/${f}")
      set(_size 0)
      if(EXISTS "${_file}")
        file(SIZE "${_file}" _size)
      endif()
      if(_size EQUAL 0)
        message(FATAL_ERROR "${VANTREL_MINIZIP_TARBALL} lacks ${_top}/zlib/contrib/minizip/${f} "
                            "(${_rc}: ${_err}); set VANTREL_MINIZIP_SOURCE_DIR")
      endif()
    endforeach()
    file(MAKE_DIRECTORY "${_vantrel_minizip_dir}")
    foreach(f IN LISTS _vantrel_minizip_files)
      file(COPY "${_scratch}/${_top}/zlib/contrib/minizip/${f}" DESTINATION "${_vantrel_minizip_dir}")
    endforeach()
    file(REMOVE_RECURSE "${_scratch}")
    file(WRITE "${_stamp}" "${VANTREL_MINIZIP_TARBALL}")
  endif()
endif()

foreach(f IN LISTS _vantrel_minizip_files)
  if(NOT EXISTS "${_vantrel_minizip_dir}/${f}")
    message(FATAL_ERROR "minizip source folder ${_vantrel_minizip_dir} lacks ${f}")
  endif()
endforeach()

add_library(vantrel_minizip STATIC
  "${_vantrel_minizip_dir}/unzip.c"
  "${_vantrel_minizip_dir}/ioapi.c")
set_target_properties(vantrel_minizip PROPERTIES LINKER_LANGUAGE C)
# Consumers include <unzip.h>; minizip's own sources include "ioapi.h".
target_include_directories(vantrel_minizip SYSTEM PUBLIC "${_vantrel_minizip_dir}")
target_link_libraries(vantrel_minizip PUBLIC vantrel_zlib)
