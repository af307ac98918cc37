# Compiler settings shared by every target of our own code.

if(AGFX_SANITIZE AND AGFX_TSAN)
  message(FATAL_ERROR "AGFX_SANITIZE and AGFX_TSAN cannot be combined")
endif()
# The libFuzzer build is the sanitizer build with coverage (scripts/build libfuzzer): its
# libraries carry coverage instrumentation, and the fuzz targets link libFuzzer's main. The
# test build goes without: the instrumentation slows every test and the server it runs.
if(AGFX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "AGFX_FUZZ needs clang (libFuzzer); scripts/build libfuzzer configures it")
  endif()
  if(NOT AGFX_SANITIZE)
    message(FATAL_ERROR "AGFX_FUZZ builds on AGFX_SANITIZE")
  endif()
endif()

# The layers' objects go into the shared library of the tree too (src/CMakeLists.txt).
if(AGFX_SHARED_TREE)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()

# lld links the large debug programs in a fraction of GNU ld's time; where it is missing, the
# compiler's default linker serves as well.
find_program(AGFX_LLD ld.lld)
if(AGFX_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Results must be the same in every build: no fused multiply-add contraction, no fast-math.
add_compile_options(-ffp-contract=off -fno-fast-math)

# Test-only settings (read from the environment) exist only in builds that ask for them.
if(AGFX_TEST_HOOKS)
  add_compile_definitions(AGFX_TEST_HOOKS=1)
endif()

if(AGFX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(AGFX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# Global new and delete are the program's own (src/system/global_new.cpp) and hand on to
# the operators behind them.
if(AGFX_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The runtime as a shared library, as g++ links it: the sanitizer's operators stand behind
  # ours, and it checks every pairing of new and delete.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                  OUTPUT_VARIABLE AGFX_CLANG_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_compile_options(-shared-libasan)
  add_link_options(-shared-libasan -Wl,-rpath,${AGFX_CLANG_RUNTIME_DIR})
endif()
# Clang links its ThreadSanitizer runtime into the program, operators and all: there ours
# give way (AGFX_GLOBAL_NEW_GIVES_WAY, src/system/global_new.cpp).
if(AGFX_TSAN AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_definitions(AGFX_GLOBAL_NEW_GIVES_WAY=1)
endif()

# Coverage instrumentation for libFuzzer, on the code the fuzz targets reach (our libraries
# and the targets themselves); the unit tests do without it.
function(agfx_fuzz_coverage target)
  if(AGFX_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Warnings are errors in our own code; third-party headers come in as system headers.
function(agfx_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
endfunction()

# The pools' backing is chosen when a process starts (src/system/pool_backing.h): sanitizer
# builds default to the C runtime, so that the sanitizers see each block, and one such build
# also runs with the real pools when the environment asks for them.
if(AGFX_SANITIZE OR AGFX_TSAN OR AGFX_FUZZ)
  add_compile_definitions(AGFX_POOL_BACKING_DEFAULT_RUNTIME=1)
endif()
