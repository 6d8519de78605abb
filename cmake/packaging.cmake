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

include(CPack)
