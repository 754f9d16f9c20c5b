# Installing and the release archives (cpack).
#
# `cmake --install` (Linux builds) puts the deliverables into
# <prefix>/lib/se_modules (component modules), where an installed se_host
# looks for them (<its folder>/../lib/se_modules), beside se_host, its
# plotting script and the LV2 bridge (component tools) and the LV2 bundles
# (component lv2).
#
# Release archives, each made from its own install component:
#   Windows build: se_modules-<version>-windows.zip with the DLLs, a short
#                  text on installing them, and the licence;
#   64-bit Linux:  se_modules-<version>-linux-lv2.tar.gz with the LV2
#                  bundles at its top, the licence in each (unpack into ~/.lv2),
#                  and se_modules-<version>-linux.tar.gz, one folder of that
#                  name holding bin/se_host, lib/se_modules/ (the native
#                  deliverables and the LV2 bridge), share/se_host/plot.py,
#                  README.txt and LICENSE: the installed layout, to run in place.
# The binaries in the archives are stripped; their symbols and debug sections
# go into a second archive beside (se_modules-<version>-windows-symbols.zip,
# se_modules-<version>-linux-symbols.tar.gz), one <binary>.debug per binary,
# which each stripped binary names (.gnu_debuglink): a debugger given the
# folder of the .debug files reads a crash report of a user's binaries in full.
get_property(SE_DELIVERABLES GLOBAL PROPERTY SE_DELIVERABLES)
if(NOT WIN32)
  install(TARGETS ${SE_DELIVERABLES} LIBRARY DESTINATION lib/se_modules COMPONENT modules)
endif()

set(CPACK_PACKAGE_NAME se_modules)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the se_modules developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

# <dir>/<name> stripped, and <dir>/<name>.debug with what was taken out, made
# from `target`'s file after every build of it.
set(_se_split_outputs)
function(se_split_symbols target dir name)
  set(stripped ${dir}/${name})
  add_custom_command(OUTPUT ${stripped} ${stripped}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${stripped}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE:${target}> ${stripped}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${stripped}.debug ${stripped}
    DEPENDS ${target}
    COMMENT "Release copy of ${name}, symbols apart"
    VERBATIM)
  set(_se_split_outputs ${_se_split_outputs} ${stripped} ${stripped}.debug PARENT_SCOPE)
endfunction()
set(_se_release ${CMAKE_BINARY_DIR}/release)

if(WIN32)
  foreach(module ${SE_DELIVERABLES})
    se_split_symbols(${module} ${_se_release} ${module}.dll)
    install(FILES ${_se_release}/${module}.dll DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
    install(FILES ${_se_release}/${module}.dll.debug DESTINATION . COMPONENT windows_symbols EXCLUDE_FROM_ALL)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/INSTALL-windows.txt DESTINATION . RENAME README.txt
          COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL windows windows_symbols)
  set(CPACK_ARCHIVE_WINDOWS_FILE_NAME se_modules-${PROJECT_VERSION}-windows)
  set(CPACK_ARCHIVE_WINDOWS_SYMBOLS_FILE_NAME se_modules-${PROJECT_VERSION}-windows-symbols)
elseif(TARGET se_lv2_bundles)
  # The licence travels inside each bundle, so that ~/.lv2 gets nothing loose.
  # The bundles' binaries come stripped (bridges/lv2 leaves them out of the
  # archive's copy of each bundle); the bridge is the same in every bundle
  # and has one file of symbols. The tools' archive holds the same stripped
  # copies, so one file of symbols serves each binary in both.
  set(_se_tools_top se_modules-${PROJECT_VERSION}-linux)
  se_split_symbols(se_lv2_bridge ${_se_release}/lv2 se_lv2_bridge.so)
  se_split_symbols(se_host ${_se_release} se_host)
  install(FILES ${_se_release}/lv2/se_lv2_bridge.so.debug ${_se_release}/se_host.debug
          DESTINATION . COMPONENT linux_symbols EXCLUDE_FROM_ALL)
  install(FILES ${_se_release}/lv2/se_lv2_bridge.so DESTINATION ${_se_tools_top}/lib/se_modules
          COMPONENT linux_archive EXCLUDE_FROM_ALL)
  foreach(module ${SE_DELIVERABLES})
    se_split_symbols(${module} ${_se_release}/lv2 ${module}.so)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${_se_release}/lv2/${module}.so ${_se_release}/lv2/se_lv2_bridge.so
            DESTINATION ${module}.lv2 COMPONENT lv2_archive EXCLUDE_FROM_ALL)
    install(FILES ${_se_release}/lv2/${module}.so DESTINATION ${_se_tools_top}/lib/se_modules
            COMPONENT linux_archive EXCLUDE_FROM_ALL)
    install(FILES ${_se_release}/lv2/${module}.so.debug DESTINATION . COMPONENT linux_symbols EXCLUDE_FROM_ALL)
  endforeach()
  install(PROGRAMS ${_se_release}/se_host DESTINATION ${_se_tools_top}/bin COMPONENT linux_archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/scripts/plot.py DESTINATION ${_se_tools_top}/share/se_host
          COMPONENT linux_archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/INSTALL-linux.txt DESTINATION ${_se_tools_top} RENAME README.txt
          COMPONENT linux_archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_se_tools_top} COMPONENT linux_archive EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_COMPONENTS_ALL lv2_archive linux_archive linux_symbols)
  set(CPACK_ARCHIVE_LV2_ARCHIVE_FILE_NAME se_modules-${PROJECT_VERSION}-linux-lv2)
  set(CPACK_ARCHIVE_LINUX_ARCHIVE_FILE_NAME ${_se_tools_top})
  set(CPACK_ARCHIVE_LINUX_SYMBOLS_FILE_NAME se_modules-${PROJECT_VERSION}-linux-symbols)
else()
  return()  # no archive from this build (the 32-bit Linux one)
endif()
add_custom_target(se_release_binaries ALL DEPENDS ${_se_split_outputs})
include(CPack)
