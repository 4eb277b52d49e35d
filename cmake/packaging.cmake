# Debian packages through CPack's DEB generator, one package per install
# component:
#   libinkband1     runtime  the shared library
#   libinkband-dev  dev      headers, static library, CMake package, inkband.pc
#   inkband-tools   tools    the inkband command-line tool
#
# `cpack -G DEB` in a build tree configured with -DCMAKE_INSTALL_PREFIX=/usr
# writes them; scripts/test.d/15-install.sh builds and checks them.
#
# A front end adds a package of its own from its CMakeLists.txt: it installs
# its files with COMPONENT <name> and calls
#   inkband_package(<name> PACKAGE <debian name> SUMMARY "<one line>"
#                   [DEPENDS "<debian depends>"] [SECTION <section>])
# Dependencies on shared libraries are found by dpkg-shlibdeps; DEPENDS adds
# the rest (a package of this project: "libinkband1 (= ${PROJECT_VERSION})").

# inkband_package(component PACKAGE name SUMMARY text [DEPENDS text] [SECTION text])
function(inkband_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;SUMMARY;DEPENDS;SECTION" "")
  if(NOT arg_PACKAGE OR NOT arg_SUMMARY)
    message(FATAL_ERROR "inkband_package(${component}): PACKAGE and SUMMARY are needed")
  endif()
  if(NOT arg_SECTION)
    set(arg_SECTION misc)
  endif()
  set_property(GLOBAL APPEND PROPERTY INKBAND_PACKAGE_COMPONENTS ${component})
  foreach(field PACKAGE SUMMARY DEPENDS SECTION)
    set_property(GLOBAL PROPERTY INKBAND_PACKAGE_${component}_${field} "${arg_${field}}")
  endforeach()
endfunction()

inkband_package(runtime PACKAGE libinkband1 SECTION libs
  SUMMARY "output stage of an inkjet printer driver: raster lines to the printer's command stream")
inkband_package(dev PACKAGE libinkband-dev SECTION libdevel
  DEPENDS "libinkband1 (= ${PROJECT_VERSION})"
  SUMMARY "inkband: C and C++ headers, static library, CMake package and pkg-config file")

# Sets up CPack from the packages declared; runs once the top-level
# CMakeLists.txt has been read, whatever was added behind this file.
function(inkband_finish_packaging)
  get_property(components GLOBAL PROPERTY INKBAND_PACKAGE_COMPONENTS)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME inkband)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "inkband")
  set(CPACK_PACKAGE_CONTACT "inkband developers <inkband@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${components})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  foreach(component IN LISTS components)
    string(TOUPPER ${component} upper)
    foreach(field PACKAGE SUMMARY DEPENDS SECTION)
      get_property(${field} GLOBAL PROPERTY INKBAND_PACKAGE_${component}_${field})
    endforeach()
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${PACKAGE})
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${SECTION})
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${DEPENDS}")
    set(CPACK_COMPONENT_${upper}_DESCRIPTION "${SUMMARY}")
  endforeach()
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL inkband_finish_packaging)
