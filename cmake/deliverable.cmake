# se_add_deliverable(<name> ENTRY <entry.cpp> DEF <exports.def> LIBS <libs>...)
# A deliverable is a shared library exporting "main" and nothing else:
# a module-definition file on Windows, a version script on ELF.
function(se_add_deliverable name)
  cmake_parse_arguments(D "" "ENTRY;DEF" "LIBS" ${ARGN})
  add_library(${name} SHARED ${D_ENTRY})
  target_link_libraries(${name} PRIVATE ${D_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${SE_DELIVERABLE_SUFFIX}")
  if(WIN32)
    target_sources(${name} PRIVATE ${D_DEF})
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map -Wl,--no-undefined)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  endif()
endfunction()

# se_add_fixture(<name> ...): a module for the tests (the arguments of
# se_add_deliverable), built in <build>/fixtures, a folder no tool searches
# for modules unless told to: the tests name each fixture by its path (or
# that folder with --module-dir), and `se_host list` or an LV2 host looking
# at the build folder sees the deliverables alone.
set(SE_FIXTURE_DIR ${CMAKE_BINARY_DIR}/fixtures)
function(se_add_fixture name)
  se_add_deliverable(${name} ${ARGN})
  se_place_fixture(${name})
endfunction()

# se_place_fixture(<target>): builds an existing library target in the
# fixtures folder.
function(se_place_fixture name)
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${SE_FIXTURE_DIR}
                                           RUNTIME_OUTPUT_DIRECTORY ${SE_FIXTURE_DIR})
endfunction()

# se_add_test(<name> SOURCES <files>... LIBS <libs>...)
# A GoogleTest program run by ctest from the build folder (under wine for the
# Windows target, through CMAKE_CROSSCOMPILING_EMULATOR).
function(se_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEDEBUG=-all")
endfunction()
