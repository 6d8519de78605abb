# Packages for users (cpack): a .zip for Windows, a .deb for Debian and
# Ubuntu. They land in <build>/packages.
set(CPACK_PACKAGE_NAME nomira)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Guess gender and country of origin from names, from the command line")
set(CPACK_PACKAGE_DESCRIPTION
    "Three programs for the Nomira web service: nomira asks about one name or
e-mail address per run (gender, countries of origin, account usage);
nomira-batch runs a whole CSV file through the service, many requests at
once, resumably, without spending credits twice; nomira-summary turns a
batch's results into aggregate figures with 95% intervals, as a table,
CSV, JSON or an SVG chart. The answers are statistical guesses with a
probability, not a person's gender.")
set(CPACK_PACKAGE_CONTACT "nomira developers <nomira@localhost>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME nomira-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # The shared libraries the binary links (libcurl, libc) become
  # dependencies with their versions, as dpkg-shlibdeps finds them; the
  # system's trusted roots come from ca-certificates.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ca-certificates)
endif()

# The licences. The Windows package carries its own texts (CMakeLists.txt);
# elsewhere the licence goes where Debian keeps it: a machine-readable
# copyright file in share/doc/<package>.
if(NOT WIN32)
  include(GNUInstallDirs)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE does not begin with its title and copyright line")
  endif()
  set(licence_holder ${CMAKE_MATCH_1})
  # The text one blank in, an empty line as " ." (copyright format 1.0).
  string(REPLACE "\n" "\n " licence_text " ${CMAKE_MATCH_2}")
  string(REPLACE "\n \n" "\n .\n" licence_text "${licence_text}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Comment: The programs link libcurl, zlib and SQLite as shared libraries of
 their own packages, each of which carries its own copyright file, so only
 nomira's licence is given here. libstdc++ and libgcc, linked in statically,
 come under the GCC Runtime Library Exception, which asks for no notice.

Files: *
Copyright: ${licence_holder}
License: MIT
${licence_text}
")
  install(FILES ${PROJECT_BINARY_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
endif()

# Beside the packages: SHA256SUMS, in the form that sha256sum -c and the
# Windows guide's recipes check.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-checksums.cmake)

include(CPack)
