# The project's version, written once in project(), as a header every part can
# include (target pirv_version) and in the manual pages (Packaging.cmake).
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "project(VERSION) must have four parts, as a version resource does: ${PROJECT_VERSION}")
endif()
string(REPLACE "." ", " PIRV_VERSION_COMMAS "${PROJECT_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/src/PirvVersion.h.in ${CMAKE_BINARY_DIR}/generated/PirvVersion.h @ONLY)
add_library(pirv_version INTERFACE)
target_include_directories(pirv_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
