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
  # A text one blank in, an empty line as " ." (copyright format 1.0).
  function(copyright_format out text)
    string(REPLACE "\n" "\n " text " ${text}")
    string(REPLACE "\n \n" "\n .\n" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
  endfunction()
  copyright_format(licence_text "${CMAKE_MATCH_2}")
  # libstdc++'s number conversions, linked in statically, carry Ryu
  # (std::to_chars) and fast_float (std::from_chars), whose licences ask for
  # their notices: their texts are taken from the third-party notices, from
  # a heading there to the next (or the end).
  file(READ ${PROJECT_SOURCE_DIR}/doc/THIRD-PARTY-NOTICES.txt notices)
  set(ryu_heading "Ryu, by Ulf Adams, in std::to_chars:")
  set(fast_float_heading "fast_float, in std::from_chars:")
  function(notice out heading next)
    string(FIND "${notices}" "\n${heading}\n\n" start)
    if(start EQUAL -1)
      message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt has no \"${heading}\"")
    endif()
    string(LENGTH "\n${heading}\n\n" skip)
    math(EXPR start "${start} + ${skip}")
    string(SUBSTRING "${notices}" ${start} -1 text)
    if(next)
      string(FIND "${text}" "\n\n${next}\n" end)
      string(SUBSTRING "${text}" 0 ${end} text)
    endif()
    string(STRIP "${text}" text)
    if(NOT text MATCHES "^Copyright (\\(c\\) )?([^\n]*)\n\n(.*)$")
      message(FATAL_ERROR "\"${heading}\" in THIRD-PARTY-NOTICES.txt does not begin with "
                          "its copyright line")
    endif()
    set(${out}_holder "${CMAKE_MATCH_2}" PARENT_SCOPE)
    copyright_format(text "${CMAKE_MATCH_3}")
    set(${out}_text "${text}" PARENT_SCOPE)
  endfunction()
  notice(ryu "${ryu_heading}" "${fast_float_heading}")
  notice(fast_float "${fast_float_heading}" "")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
Comment: The programs link libcurl, zlib and SQLite as shared libraries of
 their own packages, each of which carries its own copyright file, so their
 licences are not given here. libstdc++ and libgcc, linked in statically,
 come under the GCC Runtime Library Exception, which asks for no notice;
 libstdc++'s number conversions carry Ryu and fast_float, whose licences
 follow nomira's.

Files: *
Copyright: ${licence_holder}
License: MIT
${licence_text}

Files: libstdc++-v3/src/c++17/ryu/*
Copyright: ${ryu_holder}
Comment: Ryu, in libstdc++'s std::to_chars, linked into the programs.
License: BSL-1.0
${ryu_text}

Files: libstdc++-v3/src/c++17/fast_float/*
Copyright: ${fast_float_holder}
Comment: fast_float, in libstdc++'s std::from_chars, linked into the
 programs.
License: MIT
${fast_float_text}
")
  install(FILES ${PROJECT_BINARY_DIR}/copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
endif()

# Beside the packages: SHA256SUMS, in the form that sha256sum -c and the
# Windows guide's recipes check.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-checksums.cmake)

include(CPack)
