# cmake -DORB_ROOT=<source tree> -P cmake/CheckBoundary.cmake
include(${CMAKE_CURRENT_LIST_DIR}/Boundary.cmake)
orb_check_platform_includes(${ORB_ROOT})
