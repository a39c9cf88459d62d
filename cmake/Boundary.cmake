# The machine boundary: platform/ (the substitutes of Windows and of the
# hardware) sits below the system's own code, machine/ composes both.
#
#   orb_check_platform_includes(ROOT)
#       Fails when a file under ROOT/platform includes a header that one of
#       the system's folders publishes (their include/ roots). Quoted includes
#       that resolve beside the including file are the file's own.
#   orb_check_orbcore_links()
#       Fails when a library of ORBCORE's folders (those of ORB_DIRS under
#       kernel/) links the simulated board, directly or through other
#       libraries: drivers reach the boards through the HAL alone.
#
# The include check runs at configure time and again as the test
# "boundary.platform_includes" (cmake -P cmake/CheckBoundary.cmake).

# The folders above platform/: the system's own and machine/, which composes
# both. platform/ includes none of their headers. A folder named here that
# does not exist fails the check.
set(ORB_SYSTEM_FOLDERS kernel setup callmgr uikit hostapi analyzer decode logfile tools machine)

function(orb_system_include_roots root out)
  set(roots "")
  foreach(folder ${ORB_SYSTEM_FOLDERS})
    if(NOT IS_DIRECTORY ${root}/${folder})
      message(FATAL_ERROR "ORB_SYSTEM_FOLDERS names ${folder}, which is not a folder of ${root}")
    endif()
    file(GLOB found LIST_DIRECTORIES true ${root}/${folder}/include ${root}/${folder}/*/include)
    foreach(dir ${found})
      if(IS_DIRECTORY ${dir})
        list(APPEND roots ${dir})
      endif()
    endforeach()
  endforeach()
  set(${out} ${roots} PARENT_SCOPE)
endfunction()

function(orb_check_platform_includes root)
  orb_system_include_roots(${root} roots)
  file(GLOB_RECURSE files ${root}/platform/*.h ${root}/platform/*.hpp ${root}/platform/*.c ${root}/platform/*.cpp
       ${root}/platform/*.inc)
  set(bad "")
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    get_filename_component(here ${f} DIRECTORY)
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" header "${line}")
      if(EXISTS ${here}/${header})
        continue()
      endif()
      foreach(r ${roots})
        if(EXISTS ${r}/${header})
          file(RELATIVE_PATH rf ${root} ${f})
          file(RELATIVE_PATH rh ${root} ${r}/${header})
          list(APPEND bad "  ${rf} includes ${header} (${rh})")
          break()
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad "\n" text)
    message(FATAL_ERROR "platform/ must not include the system's headers:\n${text}")
  endif()
endfunction()

# The libraries a target links, followed through other targets.
function(orb_linked_targets target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(l ${t} LINK_LIBRARIES)
      if(l)
        list(APPEND links ${l})
      endif()
    endif()
    get_target_property(l ${t} INTERFACE_LINK_LIBRARIES)
    if(l)
      list(APPEND links ${l})
    endif()
    foreach(x ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" x "${x}")
      list(APPEND todo ${x})
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(orb_check_orbcore_links)
  set(bad "")
  foreach(dir ${ORB_DIRS})
    if(NOT dir MATCHES "^kernel/")
      continue()
    endif()
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t ${targets})
      get_target_property(type ${t} TYPE)
      if(NOT type MATCHES "LIBRARY$")
        continue()  # tests and programs may compose the board
      endif()
      orb_linked_targets(${t} linked)
      if(orb_board IN_LIST linked)
        list(APPEND bad "  ${t} (${dir})")
      endif()
    endforeach()
  endforeach()
  if(bad)
    list(JOIN bad "\n" text)
    message(FATAL_ERROR "ORBCORE's libraries must not link the simulated board (orb_board):\n${text}")
  endif()
endfunction()
