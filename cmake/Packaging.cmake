# Installing and packaging: the three programs' manual pages, and a Debian
# package of everything `cmake --install` puts in place (make package); on
# Windows an installer instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
  return()
endif()

# The pages take the project's version when CMake configures; they go in
# compressed, as Debian keeps them, and -n leaves the time stamp out so the same
# page gives the same bytes.
find_program(PIRV_GZIP gzip REQUIRED)
set(pirv_man_pages pirvsample pirvctl stage-sim)
set(pirv_man_outputs)
foreach(page ${pirv_man_pages})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${output} @ONLY)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND ${PIRV_GZIP} -9nkf ${output}
    DEPENDS ${output}
    COMMENT "Compressing the manual page ${page}(1)"
    VERBATIM)
  list(APPEND pirv_man_outputs ${output}.gz)
endforeach()
add_custom_target(pirv_man_pages ALL DEPENDS ${pirv_man_outputs})
install(FILES ${pirv_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pirvsample)
set(CPACK_PACKAGE_VENDOR "PirvSample")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator program for a two-axis motorised stage controller")
# Lines of the extended description stay under 80 columns, as dpkg shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "PirvSample drives the two axes (A and B) of a motorised stage controller on"
  "the serial port COM1 at 9600 baud: return to the origin, absolute and"
  "relative moves, and the positions and the limit and origin sensors once a"
  "second. Besides the dialog program pirvsample the package holds pirvctl, a"
  "command-line client for scripted work, and stage-sim, a simulated controller"
  "on a pseudo-terminal for work without hardware.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "PirvSample maintainers <maintainers@users.noreply.c-seed-502b0588.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies as dpkg-shlibdeps finds them in the programs' shared libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The package's documents where Debian keeps them: the licence in the machine-
# readable copyright format, taken from LICENSE (its text indented by one blank,
# an empty line as " ."), and the changelog, compressed like the pages.
set(pirv_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
file(READ ${PROJECT_SOURCE_DIR}/LICENSE pirv_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" pirv_copyright_line "${pirv_license}")
set(pirv_copyright_holder ${CMAKE_MATCH_1})
string(FIND "${pirv_license}" "Permission is hereby granted" pirv_license_start)
string(SUBSTRING "${pirv_license}" ${pirv_license_start} -1 pirv_license_text)
string(STRIP "${pirv_license_text}" pirv_license_text)
string(REPLACE "\n\n" "\n.\n" pirv_license_text "${pirv_license_text}")
string(REPLACE "\n" "\n " pirv_license_text " ${pirv_license_text}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${PIRV_GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(pirv_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${pirv_doc_dir})
# Debian wants the same copyright and changelog in each package's own doc folder.
function(pirv_package_docs package component)
  install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

# One package per component from the same run: the programs (the install
# rules without a component) as pirvsample, and beside it each face that
# brings its own dependencies, so the base package stays free of them.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME pirvsample)
set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
# Each package's description is its own summary line and the text below it;
# CPack would put the one project summary in front of every package's, except
# its own default summary, which it therefore gets.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")

# python3-pirvsample: the Python module, its C++ half linked with the
# controller statically, for Debian's Python 3.11.
if(PIRV_WITH_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pirvsample)
  set(CPACK_DEBIAN_PYTHON_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12)")
  string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python module for a two-axis motorised stage controller"
    "The module pirvsample drives the two axes (A and B) of the stage controller"
    "that PirvSample drives, from Python scripts and notebooks: moves, the"
    "positions and the sensors, on a serial device or on a port served by"
    "ser2net. It is the same C++ controller client as the pirvsample package's"
    "programs.")
  pirv_package_docs(python3-pirvsample python)
endif()

# pirvsample-tango: the Tango device server, where Tango servers go.
if(TARGET PirvStage)
  list(APPEND CPACK_COMPONENTS_ALL tango)
  set(CPACK_DEBIAN_TANGO_PACKAGE_NAME pirvsample-tango)
  set(CPACK_DEBIAN_TANGO_FILE_NAME DEB-DEFAULT)
  string(JOIN "\n" CPACK_DEBIAN_TANGO_DESCRIPTION
    "Tango device server for a two-axis motorised stage controller"
    "PirvStage serves the two axes (A and B) of the stage controller that"
    "PirvSample drives as Tango devices of class PirvStage, one per axis, to"
    "every client of a Tango control system at once: Position, the limit"
    "switches, Home and relative moves, states and change events. One process"
    "owns the controller's line and polls it as the dialog does.")
  pirv_package_docs(pirvsample-tango tango)
  set(pirv_tango_page ${CMAKE_BINARY_DIR}/man/PirvStage.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/PirvStage.1.in ${pirv_tango_page} @ONLY)
  add_custom_command(OUTPUT ${pirv_tango_page}.gz
    COMMAND ${PIRV_GZIP} -9nkf ${pirv_tango_page}
    DEPENDS ${pirv_tango_page}
    COMMENT "Compressing the manual page PirvStage(1)"
    VERBATIM)
  add_custom_target(pirv_tango_man_page ALL DEPENDS ${pirv_tango_page}.gz)
  install(FILES ${pirv_tango_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tango)
endif()

# How the packages of one build name each other: each face recommends the
# programs (stage-sim to try it without a stage, pirvctl ports to find the
# device) and suggests the other faces, and the programs suggest the faces.
# None depends on another: each has the controller linked in.
set(pirv_faces ${CPACK_COMPONENTS_ALL})
list(REMOVE_ITEM pirv_faces Unspecified)
set(pirv_face_packages)
foreach(face ${pirv_faces})
  string(TOUPPER ${face} face)
  list(APPEND pirv_face_packages ${CPACK_DEBIAN_${face}_PACKAGE_NAME})
endforeach()
if(pirv_face_packages)
  list(JOIN pirv_face_packages ", " CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS)
endif()
foreach(face ${pirv_faces})
  string(TOUPPER ${face} face)
  set(CPACK_DEBIAN_${face}_PACKAGE_RECOMMENDS ${CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME})
  set(pirv_other_faces ${pirv_face_packages})
  list(REMOVE_ITEM pirv_other_faces ${CPACK_DEBIAN_${face}_PACKAGE_NAME})
  if(pirv_other_faces)
    list(JOIN pirv_other_faces ", " CPACK_DEBIAN_${face}_PACKAGE_SUGGESTS)
  endif()
endforeach()

# Only the programs' own files: no test or benchmark component ends up inside.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
