# The client library for other projects, as the install component
# "development": the archive, the public headers under include/tarnlink/, a
# CMake package (find_package(tarnlink) gives tarnlink::tarnlink) and a
# pkg-config file (tarnlink.pc). It is left out of a plain `cmake --install`
# and of the Debian package, which carry the programs alone; install it with
#   cmake --install build --component development --prefix DIR
# Everything installed is relocatable: it finds its files from where it lies.
include(CMakePackageConfigHelpers)

set(TARN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnlink)
set(TARN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS tarnlink EXPORT tarnlinkTargets
  ARCHIVE COMPONENT development EXCLUDE_FROM_ALL
  FILE_SET HEADERS COMPONENT development EXCLUDE_FROM_ALL)
install(EXPORT tarnlinkTargets
  NAMESPACE tarnlink::
  DESTINATION ${TARN_CMAKE_PACKAGE_DIR}
  COMPONENT development EXCLUDE_FROM_ALL)

# OpenSSL is a dependency only where the library reads the TLS state
# through it (not with Schannel).
if(TARGET OpenSSL::SSL)
  set(TARN_FIND_OPENSSL "find_dependency(OpenSSL 3)")
  set(TARN_PKGCONFIG_OPENSSL ", libssl >= 3, libcrypto >= 3")
else()
  set(TARN_FIND_OPENSSL "")
  set(TARN_PKGCONFIG_OPENSSL "")
endif()

# The Windows socket library, for the platform layer's socket calls: a
# static archive leaves its system libraries to the consumer's link.
if(WIN32)
  set(TARN_PKGCONFIG_SYSTEM_LIBS " -lws2_32")
else()
  set(TARN_PKGCONFIG_SYSTEM_LIBS "")
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarnlinkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tarnlinkConfig.cmake
  INSTALL_DESTINATION ${TARN_CMAKE_PACKAGE_DIR})
# Before 1.0 a minor version may change the interface, so 0.1.x accepts a
# request for 0.1 and nothing else.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tarnlinkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tarnlinkConfig.cmake ${PROJECT_BINARY_DIR}/tarnlinkConfigVersion.cmake
  DESTINATION ${TARN_CMAKE_PACKAGE_DIR}
  COMPONENT development EXCLUDE_FROM_ALL)

# tarnlink.pc names the prefix from its own place (${pcfiledir}), so it holds
# wherever the component is installed.
file(RELATIVE_PATH TARN_PKGCONFIG_TO_PREFIX /prefix/${TARN_PKGCONFIG_DIR} /prefix)
string(REGEX REPLACE "/$" "" TARN_PKGCONFIG_TO_PREFIX "${TARN_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarnlink.pc.in ${PROJECT_BINARY_DIR}/tarnlink.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarnlink.pc
  DESTINATION ${TARN_PKGCONFIG_DIR}
  COMPONENT development EXCLUDE_FROM_ALL)
