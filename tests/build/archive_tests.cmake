# The release archives of this build (see cmake/packaging.cmake), made with
# cpack and listed: the Windows build's zip, the 64-bit Linux build's LV2
# bundles and its se_host folder. The 32-bit Linux build makes none.
# And `cmake --install` into a fresh prefix, whose se_host must find the
# modules, the bridge and the plotting script by itself.
find_package(Python3 COMPONENTS Interpreter)
get_property(_se_deliverables GLOBAL PROPERTY SE_DELIVERABLES)
if(WIN32)
  set(_se_archive_kind windows)
elseif(TARGET se_lv2_bundles)
  set(_se_archive_kind linux)
endif()
if(_se_archive_kind AND Python3_Interpreter_FOUND)
  add_test(NAME release_archive
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check_archive.py ${CMAKE_CPACK_COMMAND}
                   ${CMAKE_BINARY_DIR}/CPackConfig.cmake ${_se_archive_kind} ${PROJECT_VERSION}
                   "${_se_deliverables}")
  set_tests_properties(release_archive PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endif()
if(TARGET se_lv2_bridge AND TARGET se_host AND Python3_Interpreter_FOUND)
  add_test(NAME install_tree
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check_install.py ${CMAKE_COMMAND}
                   ${CMAKE_BINARY_DIR} "${_se_deliverables}")
  set_tests_properties(install_tree PROPERTIES TIMEOUT 300)
endif()
# A module made by scripts/new_module.sh, built in a copy of the source tree
# (a few minutes: the copy builds se_host too).
if(TARGET se_lv2_bundles AND Python3_Interpreter_FOUND)
  add_test(NAME new_module_template
           COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/check_new_module.py ${PROJECT_SOURCE_DIR}
                   ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${PROJECT_VERSION})
  set_tests_properties(new_module_template PROPERTIES TIMEOUT 1800)
endif()
