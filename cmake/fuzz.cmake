# The fuzz build (SE_BUILD_FUZZ, preset `fuzz`): clang, and everything, the
# deliverables included, carries the fuzzer's coverage and AddressSanitizer
# with UndefinedBehaviorSanitizer. Included before any target is made.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "the fuzz targets need clang and its libFuzzer")
endif()

# The deliverables are shared libraries linked with --no-undefined, so they
# take the sanitizer runtime as a shared library too, and so does every
# program that loads them.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                OUTPUT_VARIABLE _se_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_se_asan_dir ${_se_asan_runtime} DIRECTORY)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined -shared-libasan -Wl,-rpath,${_se_asan_dir})
