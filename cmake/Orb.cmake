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
#       (the libraries it links) keeps the build's optimisation. With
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

function(orb_test name)
  cmake_parse_arguments(A "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
  if(ORB_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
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
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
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
