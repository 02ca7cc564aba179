# Fails when FILE imports a DLL that is not part of Windows itself.
# Usage: cmake -DOBJDUMP=... -DFILE=... -P CheckImports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${FILE}
                OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${FILE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(system
  kernel32 user32 gdi32 advapi32 shell32 shlwapi ole32 oleaut32 gdiplus
  ws2_32 msvcrt comctl32 uuid version bcrypt crypt32 ntdll msimg32 rpcrt4
  shcore uxtheme)
set(bad "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "DLL Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  string(TOLOWER "${name}" lower)
  string(REGEX REPLACE "\\.dll$" "" base "${lower}")
  if(base MATCHES "^api-ms-win-")
    continue()
  endif()
  list(FIND system "${base}" idx)
  if(idx EQUAL -1)
    list(APPEND bad "${name}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "${FILE} imports non-system DLLs: ${bad}")
endif()
list(LENGTH lines n)
message(STATUS "${FILE}: ${n} imports, all system DLLs")
