# Compiler settings shared by every target of our own code.

if(AGFX_SANITIZE AND AGFX_TSAN)
  message(FATAL_ERROR "AGFX_SANITIZE and AGFX_TSAN cannot be combined")
endif()
if(AGFX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "AGFX_FUZZ needs clang (libFuzzer); scripts/fuzz configures it")
  endif()
  if(AGFX_SANITIZE OR AGFX_TSAN)
    message(FATAL_ERROR "AGFX_FUZZ brings its own sanitizers; do not combine it with AGFX_SANITIZE or AGFX_TSAN")
  endif()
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
if(AGFX_FUZZ)
  # Coverage instrumentation everywhere; only the fuzz programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings are errors in our own code; third-party headers come in as system headers.
function(agfx_strict_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
  if(AGFX_FUZZ)
    # The g++ builds are the warning gate; clang's extra warnings must not stop fuzzing.
    target_compile_options(${target} PRIVATE -Wno-error)
  endif()
endfunction()

# The pools' backing is chosen when a process starts (src/system/pool_backing.h): sanitizer
# builds default to the C runtime, so that the sanitizers see each block, and one such build
# also runs with the real pools when the environment asks for them.
if(AGFX_SANITIZE OR AGFX_TSAN OR AGFX_FUZZ)
  add_compile_definitions(AGFX_POOL_BACKING_DEFAULT_RUNTIME=1)
endif()
