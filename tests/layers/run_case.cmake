# Configures and builds the fixture project with one CASE in a folder of its
# own, then checks the build's outcome:
#   cmake -DCASE=<case> -DWORK=<folder> -DGENERATOR=<generator> -DCXX=<compiler>
#         -DEXPECT=<regex the failed build's output must match, or "builds"> -P run_case.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/fixture" -B "${WORK}" -G "${GENERATOR}"
          "-DCMAKE_CXX_COMPILER=${CXX}" "-DCASE=${CASE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The fixture did not configure:\n${output}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(EXPECT STREQUAL "builds")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Case ${CASE} should build, but:\n${output}")
  endif()
  # The checks' stamps: nothing changed, nothing is checked again.
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --verbose
                  RESULT_VARIABLE status OUTPUT_VARIABLE again ERROR_VARIABLE again)
  if(NOT status EQUAL 0 OR again MATCHES "LunetraLayerIncludes|Linking")
    message(FATAL_ERROR "A second build with nothing changed did work again:\n${again}")
  endif()
  message(STATUS "Case ${CASE} built")
  return()
endif()

if(status EQUAL 0)
  message(FATAL_ERROR "Case ${CASE} reaches upwards, yet it built:\n${output}")
endif()
if(NOT output MATCHES "${EXPECT}")
  message(FATAL_ERROR "Case ${CASE} failed, but not as expected (${EXPECT}):\n${output}")
endif()
message(STATUS "Case ${CASE} was refused as expected")
