# What `cmake --install` puts where, by component:
#   runtime  libinkband.so.1 (and the full-version file it points to)
#   dev      the headers, libinkband.so, libinkband.a, the CMake package
#            (find_package(inkband): inkband::inkband, inkband::inkband_static,
#            inkband::inkband_configurations)
#            and inkband.pc for pkg-config
#   tools    the inkband command-line tool (tools/cli)
include(CMakePackageConfigHelpers)

set(INKBAND_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/inkband)

install(TARGETS inkband EXPORT inkbandTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS inkband_static EXPORT inkbandTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(TARGETS inkband_configurations EXPORT inkbandTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${INKBAND_PUBLIC_HEADERS} include/inkband/configurations.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/inkband COMPONENT dev)

install(EXPORT inkbandTargets NAMESPACE inkband:: DESTINATION ${INKBAND_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/inkbandConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/inkbandConfig.cmake INSTALL_DESTINATION ${INKBAND_CMAKE_DIR})
# The entry points only ever grow within a major version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/inkbandConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/inkbandConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/inkbandConfigVersion.cmake
  DESTINATION ${INKBAND_CMAKE_DIR} COMPONENT dev)

# inkband.pc finds its prefix from where it lies, so that the same file
# serves an installed prefix, a staging root and a package.
file(RELATIVE_PATH INKBAND_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" INKBAND_PC_TO_PREFIX "${INKBAND_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/inkband.pc.in ${CMAKE_CURRENT_BINARY_DIR}/inkband.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/inkband.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
