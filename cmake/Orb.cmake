# Small helpers shared by every folder.
#
#   orb_library(NAME SOURCES ... [SHARED | OBJECTS] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
#       A library whose public headers live in <folder>/include. OBJECTS
#       compiles the sources once into the object library NAME_objects and
#       archives them as the static library NAME: a shared library that the
#       programs load is then linked from $<TARGET_OBJECTS:NAME_objects>, the
#       code its tests link as NAME.
#   orb_exports(TARGET LIST)
#       The shared library TARGET exports the names of LIST and nothing else:
#       LIST is the library's one export list, a linker version script beside
#       it (a "global:" name a line, then "local: *"). Every other symbol of
#       the library, its static libraries' among them, stays inside it, and
#       a listed name the library does not define fails the link. The
#       library's tests compare what it exports (orb::test::ExportFaults) with
#       the list and the list with the calls its callers make.
#   orb_program(NAME SOURCES ... LIBS ...)
#       One of the system's programs: listed with its file in the build's
#       programs table (orb_write_program_table), which the scripts run.
#   orb_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [SERIAL])
#       A GoogleTest executable; every test case becomes a CTest test.
#       SERIAL runs its cases alone (tests that push a process to its
#       resource limits must not share the machine with a parallel run).
#       The program's own sources are compiled with -Og outside Debug builds:
#       they build in a little over half the time -O2 takes, keep the
#       warnings that need the optimiser's analysis, and the code under test
#       (the libraries it links) keeps the build's optimisation. In a Debug
#       build they are not optimised (-O0), whatever the build's flags: the
#       sanitizer build of the CI optimises the code under test (-O1), which
#       runs its tests about three times faster, but -O1 would take nearly
#       three times as long to compile the test programs' own sources. With
#       ORB_FUZZ they are not instrumented for the fuzzers' coverage either.
#       Besides one CTest test per case, the program is run whole (every case
#       in one process, shuffled, on a machine root of its own) as the test
#       NAME.whole, labelled "whole": no case may depend on what ran before
#       it in the same process.
#   orb_bench(NAME SOURCES ... LIBS ...)
#       A Google Benchmark program (built only when ORB_BENCH is on; never run by CTest;
#       bench/tests checks that each one answers --help).
#   orb_fuzz(NAME SOURCES ... LIBS ... CORPUS dir RUNS n)
#       A libFuzzer target (built only when ORB_FUZZ is on); CTest runs it over
#       its seed corpus for a fixed number of runs, labelled "fuzz".
#   orb_sanitizer_options()
#       With ORB_SANITIZE, adds cmake/sanitizer_options.cpp (the options the
#       sanitizer starts with) to every program, in every folder, made before
#       the call or after it: the adding waits for the end of the top folder's
#       configuration. The test sanitizer.default_options reads every program
#       built (nm) and fails naming each one without the options.
#   orb_precompiled_headers()
#       With ORB_PCH, every C++ library and program of the tree, in every
#       folder, compiles with a precompiled header of the standard library's
#       most used headers (the test programs' with GoogleTest's as well): the
#       same few headers otherwise take most of the compile time of a small
#       source. A precompiled header is only used with the flags it was made
#       with, so one is made for each kind of target: the libraries, the
#       programs, and the test programs (whose own sources compile with
#       other flags); a target opts out with the DISABLE_PRECOMPILE_HEADERS
#       property. Like the sanitizer's options, the headers are given out at
#       the end of the top folder's configuration.
#       g++ 12 drops the standard headers' own `#pragma GCC diagnostic`
#       settings from a precompiled header, so that the optimiser's false
#       alarms which <string> silences there (-Warray-bounds at -O2 in a
#       string's concatenation) come back; with g++ only the test programs,
#       whose own sources compile with -Og, take one.

function(orb_library name)
  cmake_parse_arguments(A "SHARED;OBJECTS" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(targets ${name})
  if(A_OBJECTS)
    add_library(${name}_objects OBJECT ${A_SOURCES})
    add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
    list(APPEND targets ${name}_objects)
  elseif(A_SHARED)
    add_library(${name} SHARED ${A_SOURCES})
  else()
    add_library(${name} STATIC ${A_SOURCES})
  endif()
  foreach(target ${targets})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
      target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
    endif()
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS} PRIVATE ${A_PRIVATE_LIBS})
  endforeach()
endfunction()

function(orb_exports target list)
  get_filename_component(file ${list} ABSOLUTE)
  target_link_options(${target} PRIVATE -Wl,--version-script=${file} -Wl,--no-undefined-version)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()

function(orb_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set_property(GLOBAL APPEND PROPERTY ORB_PROGRAMS ${name})
endfunction()

# The programs made with orb_program, by target name with their files, in
# <build>/programs.txt (a line "TARGET<tab>FILE" each): scripts/run-program
# and scripts/run-machine find the programs there. Called once, when every
# folder has been added.
function(orb_write_program_table)
  get_property(programs GLOBAL PROPERTY ORB_PROGRAMS)
  set(table "")
  foreach(t ${programs})
    string(APPEND table "${t}\t$<TARGET_FILE:${t}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "${table}")
endfunction()

# The flags of a test program's own sources (and the framework it links).
function(orb_test_flags name)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE $<IF:$<CONFIG:Debug>,-O0,-Og>)
  if(ORB_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  set_target_properties(${name} PROPERTIES ORB_KIND test)
endfunction()

function(orb_test name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  orb_test_flags(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  # An empty LABELS value would vanish from the list and shift the pairs
  # after it, so each property is added only when it has a value.
  set(props TIMEOUT ${A_TIMEOUT})
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  if(A_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  # A test's CTest name is the test's own (a parameter's index or name, not
  # the parameter's printed value): it stays the same from one build to the
  # next and holds no space, so that CTest's record of each test's time is
  # read back and the longest tests start first.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES ${props})
  add_test(NAME ${name}.whole
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-test-program $<TARGET_FILE:${name}> --gtest_shuffle)
  set(whole LABELS whole TIMEOUT 600 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(A_SERIAL)
    list(APPEND whole RUN_SERIAL TRUE)
  endif()
  set_tests_properties(${name}.whole PROPERTIES ${whole})
endfunction()

function(orb_bench name)
  if(NOT ORB_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY ORB_BENCHES ${name})
endfunction()

function(orb_fuzz name)
  if(NOT ORB_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS;RUNS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES ORB_KIND fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  # New inputs go to a scratch folder in the build tree, never into the
  # seed corpus of the source tree.
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}.corpus
    COMMAND ${name} -runs=${A_RUNS} -seed=1 -max_len=8192 ${work} ${A_CORPUS})
  set_tests_properties(${name}.corpus PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# Adds the options to every program of a folder and those below it, and
# appends them to the list named by `out`.
function(orb_sanitizer_options_in dir out)
  set(programs ${${out}})
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_options.cpp)
      list(APPEND programs "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    orb_sanitizer_options_in(${subdir} programs)
  endforeach()
  set(${out} ${programs} PARENT_SCOPE)
endfunction()

function(orb_sanitizer_options_everywhere)
  set(programs)
  orb_sanitizer_options_in(${PROJECT_SOURCE_DIR} programs)
  list(JOIN programs "\n" content)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/sanitizer_programs.txt CONTENT "${content}\n")
  add_test(NAME sanitizer.default_options
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAMS=${PROJECT_BINARY_DIR}/sanitizer_programs.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckSanitizerOptions.cmake)
endfunction()

function(orb_sanitizer_options)
  if(ORB_SANITIZE)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL orb_sanitizer_options_everywhere)
  endif()
endfunction()

# The standard headers that most sources include (and, through the platform's
# headers, most of the others): the precompiled header of every target.
set(ORB_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <map> <memory> <mutex> <set> <string> <string_view> <thread> <utility> <vector>)

# The targets that make the precompiled headers, one for each set of flags:
# a target of the same kind (so the same flags, position independent code
# included) with a source of its own.
function(orb_pch_makers)
  set(source ${PROJECT_BINARY_DIR}/orb_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own source.\n")
  add_executable(orb_pch_test ${source})
  orb_test_flags(orb_pch_test)
  target_precompile_headers(orb_pch_test PRIVATE ${ORB_PCH_HEADERS} <gtest/gtest.h>)
  set_target_properties(orb_pch_test PROPERTIES ORB_KIND pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(main ${PROJECT_BINARY_DIR}/orb_pch_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_library(orb_pch_library STATIC ${source})
  target_precompile_headers(orb_pch_library PRIVATE ${ORB_PCH_HEADERS})
  add_executable(orb_pch_program ${main})
  target_precompile_headers(orb_pch_program PRIVATE ${ORB_PCH_HEADERS})
  set_target_properties(orb_pch_library orb_pch_program PROPERTIES ORB_KIND pch)
endfunction()

# Gives every target of a folder and those below it the precompiled header
# of its kind.
function(orb_precompiled_headers_in dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(kind ${target} ORB_KIND)
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(disabled OR own OR kind STREQUAL "pch" OR kind STREQUAL "fuzz")
      continue()
    endif()
    if(kind STREQUAL "test")
      target_precompile_headers(${target} REUSE_FROM orb_pch_test)
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      continue()
    elseif(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM orb_pch_program)
    elseif(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
      target_precompile_headers(${target} REUSE_FROM orb_pch_library)
    else()
      continue()
    endif()
    # Sources that include none of the headers (compiled resources, the
    # sanitizer's options) compile faster without loading them.
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      get_source_file_property(generated ${source} TARGET_DIRECTORY ${target} GENERATED)
      if(generated OR source MATCHES "(^|/)sanitizer_options\\.cpp$")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    orb_precompiled_headers_in(${subdir})
  endforeach()
endfunction()

function(orb_precompiled_headers_everywhere)
  orb_pch_makers()
  orb_precompiled_headers_in(${PROJECT_SOURCE_DIR})
endfunction()

function(orb_precompiled_headers)
  if(ORB_PCH)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL orb_precompiled_headers_everywhere)
  endif()
endfunction()
