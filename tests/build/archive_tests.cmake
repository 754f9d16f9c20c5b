# The release archive of this build (see cmake/packaging.cmake), made with
# cpack and listed: the Windows build's zip, the 64-bit Linux build's LV2
# bundles. The 32-bit Linux build makes none.
find_package(Python3 COMPONENTS Interpreter)
if(WIN32)
  set(_se_archive_kind windows)
elseif(TARGET se_lv2_bundles)
  set(_se_archive_kind lv2)
endif()
if(_se_archive_kind AND Python3_Interpreter_FOUND)
  add_test(NAME release_archive
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check_archive.py ${CMAKE_CPACK_COMMAND}
                   ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${_se_archive_kind} ${PROJECT_VERSION})
  set_tests_properties(release_archive PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
