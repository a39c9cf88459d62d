# Runs the resource step as orb_add_resources does (the preprocessor, then
# orb_rc with -d) on a script that includes another script from a folder of
# its own, and checks that the dependency file names the included script, the
# header it includes and the picture it names, so that editing any of them
# compiles the resources again.
#   cmake -DCC=<c compiler> -DORB_RC=<orb_rc> -DSRC=<tests/rcdeps>
#         -DINCS=<dir;dir> -DWORK=<scratch folder> -P rc_depfile_test.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(flags -I${SRC})
foreach(d ${INCS})
  list(APPEND flags -I${d})
endforeach()
execute_process(COMMAND ${CC} -E -x c -DRC_INVOKED ${flags} ${SRC}/top.rc -o ${WORK}/top.rc.i
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "preprocessor failed: ${rc}")
endif()
execute_process(COMMAND ${ORB_RC} ${WORK}/top.rc.i ${WORK}/top.rc.cpp library -I ${SRC} -d ${WORK}/top.rc.cpp.d
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orb_rc failed: ${rc}")
endif()
file(READ ${WORK}/top.rc.cpp.d deps)
get_filename_component(res ${SRC}/../res ABSOLUTE)
if(NOT deps MATCHES "^${WORK}/top.rc.cpp:")
  message(FATAL_ERROR "the rule's target is not the generated source:\n${deps}")
endif()
foreach(want ${SRC}/top.rc ${SRC}/inner/inner.rc ${SRC}/inner/inner.h ${res}/logo.bmp)
  string(FIND "${deps}" " ${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${want} missing from the dependency file:\n${deps}")
  endif()
endforeach()
string(FIND "${deps}" "top.rc.i" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the preprocessed file is not a source:\n${deps}")
endif()
message(STATUS "dependency file names the included script, its header and its picture")
