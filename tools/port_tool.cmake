# The line tester (line-tester) and the T1/E1 line status (line-status) are
# built alike on the port tool's application (orb_porttool): a library of
# the program's own window, the program with its resources, and three test
# programs, all named after the tool:
#   orb_<tool> from src/<tool>.cpp, the program from src/main.cpp and
#   res/<tool>.rc, its resource library <tool>_res_enu (tools/resources);
#   <tool>_tests (the TESTS sources), <tool>_e2e_tests (tests/<tool>_e2e_test.cpp,
#   against the kernel host's simulated boards) and <tool>_x11_tests
#   (tests/<tool>_x11_test.cpp, the main window on an X server compared with
#   its kept picture).
# The tests find the resource library's file in the RESOURCE_DEFINE macro.
#
# orb_port_tool(<tool> PROGRAM <name> RESOURCE_DEFINE <macro> TESTS <sources>...)
include_guard(GLOBAL)

function(orb_port_tool tool)
  cmake_parse_arguments(T "" "PROGRAM;RESOURCE_DEFINE" "TESTS" ${ARGN})
  set(res ${tool}_res_enu)
  set(res_file "${T_RESOURCE_DEFINE}=\"$<TARGET_FILE:${res}>\"")

  orb_library(orb_${tool}
    SOURCES src/${tool}.cpp
    PUBLIC_LIBS orb_porttool)

  orb_program(${T_PROGRAM}
    SOURCES src/main.cpp
    LIBS orb_${tool})
  orb_add_resources(${T_PROGRAM} res/${tool}.rc INCLUDES orb_${tool})
  add_dependencies(${T_PROGRAM} ${res})

  orb_test(${tool}_tests
    SOURCES ${T_TESTS}
    LIBS orb_${tool} orb_testsupport)

  orb_test(${tool}_e2e_tests
    SOURCES tests/${tool}_e2e_test.cpp
    LIBS orb_${tool} orb_network orb_kernel_host_lib orb_board orb_testsupport
    LABELS e2e
    TIMEOUT 300
    SERIAL)
  add_dependencies(${tool}_e2e_tests orb_gt4)

  find_package(X11 REQUIRED)
  orb_test(${tool}_x11_tests
    SOURCES tests/${tool}_x11_test.cpp
    LIBS orb_${tool} orb_testsupport orb_testpictures X11::X11)
  target_compile_definitions(${tool}_x11_tests PRIVATE ORB_TEST_PICTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/pictures"
    ORB_TEST_DRAWN="${CMAKE_CURRENT_BINARY_DIR}")

  foreach(test ${tool}_tests ${tool}_e2e_tests ${tool}_x11_tests)
    orb_add_resources(${test} res/${tool}.rc INCLUDES orb_${tool})
    add_dependencies(${test} ${res})
    target_compile_definitions(${test} PRIVATE ${res_file})
  endforeach()
endfunction()
