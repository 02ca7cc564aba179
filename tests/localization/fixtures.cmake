# Fixture DLLs of the localisation tests: resource-only DLLs, each carrying
# its own resource "BIN" 111 (or, for loc_fixture_none, only a "BIN" 112),
# written beside the test programs.
#   loc_fixture_members  members.zip: every kind of member, damaged ones too
#   loc_fixture_notzip   bytes that are not a zip archive
#   loc_fixture_none     no resource 111
#   loc_fixture_rules    rules.zip: a small language archive of the tests
#   loc_fixture_real     the language archive that ShellMenuExt carries
# and loc_untranslated.tsv, the override report's expected lines.
set(_loc_fx "${CMAKE_CURRENT_BINARY_DIR}/localization-fixtures")
set(_loc_fx_script "${CMAKE_CURRENT_LIST_DIR}/make_fixture_archives.py")
add_custom_command(
  OUTPUT "${_loc_fx}/members.zip" "${_loc_fx}/notzip.bin" "${_loc_fx}/rules.zip"
         "${VANTREL_TEST_BIN_DIR}/loc_untranslated.tsv"
  COMMAND "${VANTREL_PYTHON}" "${_loc_fx_script}" "${_loc_fx}"
          "${VANTREL_TEST_BIN_DIR}/loc_untranslated.tsv"
  DEPENDS "${_loc_fx_script}" "${CMAKE_SOURCE_DIR}/tools/gen_english.py"
          "${CMAKE_SOURCE_DIR}/foundation/localization/BuiltinEnglishText.cpp"
  COMMENT "Writing the localisation test archives"
  VERBATIM)
add_custom_target(loc_fixture_archives
  DEPENDS "${_loc_fx}/members.zip" "${_loc_fx}/notzip.bin" "${_loc_fx}/rules.zip"
          "${VANTREL_TEST_BIN_DIR}/loc_untranslated.tsv")

set(_loc_fixture_dlls "")
function(_loc_fixture_dll name rc_text payload)
  set(rc "${_loc_fx}/loc_fixture_${name}.rc")
  file(CONFIGURE OUTPUT "${rc}" CONTENT "${rc_text}\n")
  add_library(loc_fixture_${name} SHARED "${rc}")
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${payload}")
  add_dependencies(loc_fixture_${name} loc_fixture_archives language_archive)
  # Resources only: no C runtime, no entry point.
  set_target_properties(loc_fixture_${name} PROPERTIES
    LINKER_LANGUAGE C PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY "${VANTREL_TEST_BIN_DIR}")
  target_link_options(loc_fixture_${name} PRIVATE -nostdlib -Wl,-e,0 -s)
  set(_loc_fixture_dlls ${_loc_fixture_dlls} loc_fixture_${name} PARENT_SCOPE)
endfunction()

_loc_fixture_dll(members "111 BIN \"${_loc_fx}/members.zip\"" "${_loc_fx}/members.zip")
_loc_fixture_dll(notzip "111 BIN \"${_loc_fx}/notzip.bin\"" "${_loc_fx}/notzip.bin")
_loc_fixture_dll(none "112 BIN \"${_loc_fx}/members.zip\"" "${_loc_fx}/members.zip")
_loc_fixture_dll(rules "111 BIN \"${_loc_fx}/rules.zip\"" "${_loc_fx}/rules.zip")
_loc_fixture_dll(real "111 BIN \"${VANTREL_LANGUAGE_ARCHIVE}\"" "${VANTREL_LANGUAGE_ARCHIVE}")

# Every localisation test program loads some of them.
file(GLOB _loc_tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*_test.cpp")
foreach(src IN LISTS _loc_tests)
  get_filename_component(test_name "${src}" NAME_WE)
  add_dependencies(${test_name} ${_loc_fixture_dlls})
endforeach()
