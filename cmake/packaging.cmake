# Release archives with cpack, for people who only want the modules:
#   Windows build: se_modules-<version>-windows.zip with the four DLLs, a
#                  short text on installing them, and the licence;
#   64-bit Linux:  se_modules-<version>-linux-lv2.tar.gz with the four LV2
#                  bundles at its top, the licence in each (unpack into ~/.lv2).
# Each archive is made from its own install component.
set(CPACK_PACKAGE_NAME se_modules)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the se_modules developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

if(WIN32)
  set(_se_dlls)
  foreach(module se_sieve se_hall se_glide se_purewave)
    if(TARGET ${module})
      list(APPEND _se_dlls $<TARGET_FILE:${module}>)
    endif()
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
  foreach(module se_sieve se_hall se_glide se_purewave)
    if(TARGET ${module})
      install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${module}.lv2 COMPONENT lv2_archive EXCLUDE_FROM_ALL)
    endif()
  endforeach()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_COMPONENTS_ALL lv2_archive)
  set(CPACK_ARCHIVE_LV2_ARCHIVE_FILE_NAME se_modules-${PROJECT_VERSION}-linux-lv2)
else()
  return()  # no archive from this build (the 32-bit Linux one)
endif()
include(CPack)
