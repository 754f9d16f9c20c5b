# Compiler and linker flags; see the top-level CMakeLists.txt for which
# targets get which.

# Floating point is part of the modules' definition: no contraction into
# fused multiply-adds, no fast-math, and on 32-bit x86 SSE2 arithmetic
# instead of the x87's wider registers. Global, for every target.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(NOT WIN32)
  # Position-independent code would otherwise let any function be replaced at
  # load time, which stops the compiler from inlining the per-sample helpers.
  # The deliverables export nothing but main, so nothing can be interposed.
  add_compile_options(-fno-semantic-interposition)
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  set(SE_TARGET_32BIT ON)
  add_compile_options(-msse2 -mfpmath=sse)
else()
  set(SE_TARGET_32BIT OFF)
endif()

if(WIN32)
  # The shipped DLL and the Windows test programs carry their C and C++
  # runtimes, so they import nothing but Windows' own libraries.
  add_link_options(-static -static-libgcc -static-libstdc++)
  set(SE_DELIVERABLE_SUFFIX ".dll")
else()
  set(SE_DELIVERABLE_SUFFIX ".so")
endif()

# Our own code's warnings, linked by our targets only. The fuzz build turns
# the errors off: another compiler's extra warnings must not stop a fuzz run.
option(SE_WARNINGS_AS_ERRORS "Warnings of our own code stop the build" ON)
add_library(se_warnings INTERFACE)
target_compile_options(se_warnings INTERFACE -Wall -Wextra $<$<BOOL:${SE_WARNINGS_AS_ERRORS}>:-Werror>)
