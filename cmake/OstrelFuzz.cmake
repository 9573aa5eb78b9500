# Fuzz targets. A target is one source file defining LLVMFuzzerTestOneInput (and optionally
# LLVMFuzzerInitialize). OSTREL_FUZZ_ENGINE picks how it runs:
#   libfuzzer - clang's libFuzzer (-fsanitize=fuzzer), coverage-guided;
#   driver    - fuzz/fuzzdriver.cpp: seeds mutated at random for a time, for compilers without libFuzzer;
#   auto      - libfuzzer when the compiler can, else driver.
# Both take the same command line: [-max_total_time=S] [-runs=N] [-seed=N] CORPUS_DIR... and end with
# "Done N runs in S second(s)"; a finding ends the run with a non-zero status and the input that caused it.
set(OSTREL_FUZZ_ENGINE "auto" CACHE STRING "libfuzzer, driver or auto")
set(OSTREL_FUZZ_SMOKE_SECONDS 3 CACHE STRING "Seconds of each fuzz target's run in the test suite")

if(OSTREL_FUZZ_ENGINE STREQUAL "auto")
  set(_engine driver)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    include(CheckCXXSourceCompiles)
    set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
    check_cxx_source_compiles("
      #include <cstddef>
      #include <cstdint>
      extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }" OSTREL_HAS_LIBFUZZER)
    unset(CMAKE_REQUIRED_FLAGS)
    if(OSTREL_HAS_LIBFUZZER)
      set(_engine libfuzzer)
    endif()
  endif()
  set(OSTREL_FUZZ_ENGINE_USED ${_engine})
else()
  set(OSTREL_FUZZ_ENGINE_USED ${OSTREL_FUZZ_ENGINE})
endif()
if(OSTREL_FUZZ_ENGINE_USED STREQUAL "libfuzzer")
  # Coverage for the code under test, not only for the target's own file.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ostrel_fuzz_target(NAME SOURCES ... DEPS ... [SEEDS folder]): builds the target, registers a
# short run as a test (label fuzz) and lists it in fuzz-targets.txt for scripts/fuzz. SEEDS
# defaults to fuzz/seeds/<NAME without the fuzz_ prefix>.
function(ostrel_fuzz_target name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SEEDS)
    string(REGEX REPLACE "^fuzz_" "" short ${name})
    set(ARG_SEEDS ${CMAKE_SOURCE_DIR}/fuzz/seeds/${short})
  endif()
  # libFuzzer stops at once on a missing corpus folder.
  if(NOT IS_DIRECTORY ${ARG_SEEDS})
    message(FATAL_ERROR "${name}: no seed folder ${ARG_SEEDS}")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(OSTREL_FUZZ_ENGINE_USED STREQUAL "libfuzzer")
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/fuzz/fuzzdriver.cpp)
  endif()
  # libFuzzer writes what it finds to the first folder: a scratch one, never the seeds.
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  if(OSTREL_BUILD_TESTS)
    add_test(NAME ${name}
             COMMAND ${name} -max_total_time=${OSTREL_FUZZ_SMOKE_SECONDS} -seed=1 ${corpus} ${ARG_SEEDS}
             WORKING_DIRECTORY ${corpus})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_property(GLOBAL APPEND PROPERTY OSTREL_FUZZ_TARGETS "${name}|$<TARGET_FILE:${name}>|${corpus}|${ARG_SEEDS}")
endfunction()

# Writes build/fuzz-targets.txt (name|binary|corpus|seeds per line); call once after all targets.
function(ostrel_fuzz_write_list)
  get_property(targets GLOBAL PROPERTY OSTREL_FUZZ_TARGETS)
  list(JOIN targets "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${text}\n")
endfunction()
