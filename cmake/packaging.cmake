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

if(WIN32)
  set(_se_dlls)
  foreach(module ${SE_DELIVERABLES})
    list(APPEND _se_dlls $<TARGET_FILE:${module}>)
  endforeach()
  install(FILES ${_se_dlls} DESTINATION . COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/INSTALL-windows.txt DESTINATION . RENAME README.txt
          COMPONENT windows EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT windows EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL windows)
  set(CPACK_ARCHIVE_WINDOWS_FILE_NAME se_modules-${PROJECT_VERSION}-windows)
elseif(TARGET se_lv2_bundles)
  # The licence travels inside each bundle, so that ~/.lv2 gets nothing loose.
  foreach(module ${SE_DELIVERABLES})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${module}.lv2 COMPONENT lv2_archive EXCLUDE_FROM_ALL)
  endforeach()
  set(_se_tools_top se_modules-${PROJECT_VERSION}-linux)
  install(TARGETS se_host RUNTIME DESTINATION ${_se_tools_top}/bin COMPONENT linux_archive EXCLUDE_FROM_ALL)
  install(TARGETS ${SE_DELIVERABLES} se_lv2_bridge LIBRARY DESTINATION ${_se_tools_top}/lib/se_modules
          COMPONENT linux_archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/scripts/plot.py DESTINATION ${_se_tools_top}/share/se_host
          COMPONENT linux_archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/INSTALL-linux.txt DESTINATION ${_se_tools_top} RENAME README.txt
          COMPONENT linux_archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_se_tools_top} COMPONENT linux_archive EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR TGZ)
  set(CPACK_COMPONENTS_ALL lv2_archive linux_archive)
  set(CPACK_ARCHIVE_LV2_ARCHIVE_FILE_NAME se_modules-${PROJECT_VERSION}-linux-lv2)
  set(CPACK_ARCHIVE_LINUX_ARCHIVE_FILE_NAME ${_se_tools_top})
else()
  return()  # no archive from this build (the 32-bit Linux one)
endif()
include(CPack)
