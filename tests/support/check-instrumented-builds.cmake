# The fuzz and the sanitized builds put their flags into every object a program
# links: each is configured here in a scratch tree, whose configure checks that
# (cmake/Instrumented.cmake) and fails otherwise.
# Usage: cmake -DSOURCE_DIR=... -DWORK=... [-DCLANG=clang++-14] -P check-instrumented-builds.cmake
cmake_minimum_required(VERSION 3.25)
set(builds "sanitized:-DPIRV_SANITIZE=ON,-DPIRV_WITH_BENCH=OFF")
if(CLANG)
  list(APPEND builds "fuzz:-DCMAKE_CXX_COMPILER=${CLANG},-DPIRV_FUZZ=ON,-DPIRV_WITH_DIALOG=OFF,-DPIRV_WITH_TESTS=OFF,-DPIRV_WITH_BENCH=OFF")
endif()
set(failures "")
foreach(build ${builds})
  string(REGEX MATCH "^[a-z]+" name "${build}")
  string(REGEX REPLACE "^[a-z]+:" "" options "${build}")
  string(REPLACE "," ";" options "${options}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK}/${name} -G Ninja ${options}
                          -DCMAKE_MESSAGE_LOG_LEVEL=NOTICE
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  file(REMOVE_RECURSE ${WORK}/${name})
  if(result)
    string(APPEND failures "\n${name}: ${errors}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
if(failures)
  message(FATAL_ERROR "an instrumented build leaves objects out:${failures}")
endif()
message(STATUS "the sanitized and fuzz builds instrument every object")
