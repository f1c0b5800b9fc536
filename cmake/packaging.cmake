# Packages of the installed files: `cpack -G DEB` and `cpack -G TGZ` in the
# build tree (scripts/package does both). The version is the project's.

set(TARN_PACKAGE_MAINTAINER "The tarnbuild authors <tarnbuild@example.org>"
    CACHE STRING "Maintainer of the packages: name and e-mail address")

# The Debian copyright file: the licence of LICENSE in the machine-readable
# format (Debian calls this licence Expat).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" ignored "${license}")
set(copyright_holders "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*\n(Permission is hereby granted)" "\\1" license_text "${license}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
set(TARN_DEBIAN_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
file(CONFIGURE OUTPUT ${TARN_DEBIAN_COPYRIGHT} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tarnbuild

Files: *
Copyright: @copyright_holders@
License: Expat
 @license_text@
" @ONLY)

# The changelog, for the project's version.
set(TARN_CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${TARN_CHANGELOG} @ONLY)

set(CPACK_PACKAGE_NAME tarnbuild)
set(CPACK_PACKAGE_VENDOR "The tarnbuild authors")
set(CPACK_PACKAGE_CONTACT "${TARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console tools for the mbed online compile service")
set(CPACK_PACKAGE_DESCRIPTION
"tarnbuild compiles a program remotely on the mbed online compile service
(REST API version 2): it starts a compile task for a program the service
holds or for a repository, polls the task, prints the compiler's errors and
warnings, and downloads the built binary.

tarnrepo creates a repository on the service and prints its address.

tarnci compiles one program for several boards at once, as a CI step: time
limits, retries of transient failures, an exit status per kind of outcome,
and reports as text, JSON, GitHub annotations or JUnit.

tarnsim simulates the service's REST API on the local machine, over TLS with
a throwaway certificate authority, so both tools can be tried offline.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "tarnbuild-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_GENERATOR DEB TGZ)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps asks only for the libcurl its symbols need (7.80), but the
# library sets options that came with TARN_CURL_MINIMUM: the package says so,
# naming the runtime package that holds the libcurl the build found
# ("libcurl4", or "libcurl4t64" since Debian 13).
set(TARN_CURL_PACKAGE "" CACHE STRING "Debian package of the libcurl runtime (found with dpkg when empty)")
set(curl_package "${TARN_CURL_PACKAGE}")
if(NOT curl_package)
  set(curl_file "")
  foreach(candidate CURL_LIBRARY_RELEASE CURL_LIBRARY)
    if(NOT curl_file AND ${candidate})
      set(curl_file "${${candidate}}")
    endif()
  endforeach()
  if(NOT curl_file AND TARGET CURL::libcurl)
    get_target_property(curl_file CURL::libcurl IMPORTED_LOCATION_RELEASE)
    if(NOT curl_file)
      get_target_property(curl_file CURL::libcurl IMPORTED_LOCATION)
    endif()
  endif()
  find_program(TARN_DPKG dpkg)
  if(TARN_DPKG AND curl_file AND EXISTS "${curl_file}")
    file(REAL_PATH "${curl_file}" curl_file)
    execute_process(COMMAND ${TARN_DPKG} -S "${curl_file}" OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed)
      string(REGEX MATCH "^[^:, ]+" curl_package "${owner}")
    endif()
  endif()
  if(NOT curl_package)
    set(curl_package libcurl4)
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${curl_package} (>= ${TARN_CURL_MINIMUM})")
# Directories in the package are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
