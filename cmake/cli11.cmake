# CLI11, the command-line parser of se_host and the validator, as one
# target: se_cli11. It is header-only and its headers come from the build
# machine's own /usr/include, which the cross compilers must not search as a
# whole, so the CLI folder alone is linked into the build tree.
include_guard(GLOBAL)
find_path(SE_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH)
if(NOT SE_CLI11_DIR)
  message(FATAL_ERROR "CLI11 headers not found: run scripts/setup.sh")
endif()
set(_se_cli11_stage ${CMAKE_BINARY_DIR}/_cli11)
file(MAKE_DIRECTORY ${_se_cli11_stage})
file(CREATE_LINK ${SE_CLI11_DIR}/CLI ${_se_cli11_stage}/CLI SYMBOLIC)
add_library(se_cli11 INTERFACE IMPORTED GLOBAL)
target_include_directories(se_cli11 SYSTEM INTERFACE ${_se_cli11_stage})
