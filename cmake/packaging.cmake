# Debian packages through CPack's DEB generator, one package per install
# component:
#   libinkband1     runtime  the shared library
#   libinkband-dev  dev      headers, static library, CMake package, inkband.pc
#   inkband-tools   tools    the inkband command-line tool
#
# `cpack -G DEB` in a build tree configured with -DCMAKE_INSTALL_PREFIX=/usr
# writes them; scripts/test.d/15-install.sh builds and checks them, and
# scripts/test.d/17-installed.sh installs them with apt (lintian included).
#
# A front end adds a package of its own from its CMakeLists.txt: it installs
# its files with COMPONENT <name> and calls
#   inkband_package(<name> PACKAGE <debian name> SUMMARY "<one line>"
#                   [DESCRIPTION "<paragraph>"] [DEPENDS "<debian depends>"]
#                   [RECOMMENDS "<debian recommends>"] [SUGGESTS "<debian suggests>"]
#                   [SECTION <section>])
# Dependencies on shared libraries are found by dpkg-shlibdeps; DEPENDS adds
# the rest (a package of this project: "libinkband1 (= ${INKBAND_DEB_VERSION})").
# Every package gets /usr/share/doc/<package>/copyright (Apache-2.0, the
# LICENSE at the root) and changelog.Debian.gz; its programs are stripped.
# Manual pages (docs/man) go in with inkband_man_pages().

# The Debian version: the project's version and the packaging revision.
set(INKBAND_DEB_REVISION 1)
set(INKBAND_DEB_VERSION ${PROJECT_VERSION}-${INKBAND_DEB_REVISION})
set(INKBAND_MAINTAINER "inkband developers <developers@inkband.org>")

# inkband_man_pages(component page...): installs docs/man/<page> (name.N),
# compressed as Debian wants them, under share/man/manN.
function(inkband_man_pages component)
  foreach(page IN LISTS ARGN)
    string(REGEX MATCH "[0-9]$" section "${page}")
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${compressed}
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page} VERBATIM)
    add_custom_target(inkband_man_${page} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  endforeach()
endfunction()

# inkband_package(component PACKAGE name SUMMARY text [DESCRIPTION text]
#                 [DEPENDS text] [RECOMMENDS text] [SUGGESTS text] [SECTION text])
function(inkband_package component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;SUMMARY;DESCRIPTION;DEPENDS;RECOMMENDS;SUGGESTS;SECTION" "")
  if(NOT arg_PACKAGE OR NOT arg_SUMMARY)
    message(FATAL_ERROR "inkband_package(${component}): PACKAGE and SUMMARY are needed")
  endif()
  if(NOT arg_SECTION)
    set(arg_SECTION misc)
  endif()
  set_property(GLOBAL APPEND PROPERTY INKBAND_PACKAGE_COMPONENTS ${component})
  foreach(field PACKAGE SUMMARY DESCRIPTION DEPENDS RECOMMENDS SUGGESTS SECTION)
      set_property(GLOBAL PROPERTY INKBAND_PACKAGE_${component}_${field} "${arg_${field}}")
  endforeach()
  # The package's copyright and changelog.
  set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${arg_PACKAGE})
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
    DESTINATION ${docdir} COMPONENT ${component})
endfunction()

# The copyright and changelog files, made once at configure time.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
# The shared library's symbols file, from the export list: every entry
# point has been there since the first version.
file(READ ${PROJECT_SOURCE_DIR}/src/exports.map inkband_exports)
string(REGEX REPLACE ".*global:(.*)local:.*" "\\1" inkband_exports "${inkband_exports}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" inkband_exports "${inkband_exports}")
set(inkband_symbols "libinkband.so.${PROJECT_VERSION_MAJOR} libinkband${PROJECT_VERSION_MAJOR} #MINVER#\n")
foreach(symbol IN LISTS inkband_exports)
  string(APPEND inkband_symbols " ${symbol}@Base 1.0.0\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${inkband_symbols}")
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz RESULT_VARIABLE inkband_gzip_result)
if(NOT inkband_gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip failed on the Debian changelog")
endif()

inkband_package(runtime PACKAGE libinkband1 SECTION libs
  SUMMARY "inkjet printer driver output stage: raster lines to printer commands"
  DESCRIPTION "libinkband turns a page's raster lines, ink planes at 1, 2 or 4 bits per pixel, into the command stream of the inkband printers: band by band, compressed, with the job's set-up and form feeds.")
inkband_package(dev PACKAGE libinkband-dev SECTION libdevel
  DEPENDS "libinkband1 (= ${INKBAND_DEB_VERSION})"
  SUMMARY "inkband: C and C++ headers, static library, CMake and pkg-config files"
  DESCRIPTION "The files to build programs on libinkband: the C header inkband.h, the C++ job object inkband.hpp and the named configurations, the static libraries, the CMake package (find_package(inkband)) and inkband.pc for pkg-config.")

# inkband_wrap(out text): the text in lines of at most 72 characters.
function(inkband_wrap out text)
  string(REGEX REPLACE "[ \t\n]+" ";" words "${text}")
  set(result "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 72)
      string(APPEND result "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${result}${line}" PARENT_SCOPE)
endfunction()

# Sets up CPack from the packages declared; runs once the top-level
# CMakeLists.txt has been read, whatever was added behind this file.
function(inkband_finish_packaging)
  get_property(components GLOBAL PROPERTY INKBAND_PACKAGE_COMPONENTS)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME inkband)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${INKBAND_DEB_REVISION})
  set(CPACK_PACKAGE_VENDOR "inkband")
  set(CPACK_PACKAGE_CONTACT "${INKBAND_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${INKBAND_MAINTAINER}")
  set(CPACK_STRIP_FILES ON)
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
    foreach(field PACKAGE SUMMARY DESCRIPTION DEPENDS RECOMMENDS SUGGESTS SECTION)
      get_property(${field} GLOBAL PROPERTY INKBAND_PACKAGE_${component}_${field})
    endforeach()
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${PACKAGE})
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${SECTION})
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${DEPENDS}")
    set(CPACK_DEBIAN_${upper}_PACKAGE_RECOMMENDS "${RECOMMENDS}")
    set(CPACK_DEBIAN_${upper}_PACKAGE_SUGGESTS "${SUGGESTS}")
    # The first line is the synopsis, the rest the extended description.
    inkband_wrap(DESCRIPTION "${DESCRIPTION}")
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${SUMMARY}\n${DESCRIPTION}")
  endforeach()
  # The shared library's package tells ldconfig through a trigger and lists
  # its symbols.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian/triggers
    ${PROJECT_BINARY_DIR}/debian/symbols)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL inkband_finish_packaging)
