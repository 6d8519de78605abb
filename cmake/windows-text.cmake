# Writes a text file for the Windows package:
#
#   cmake -DINPUT=<file> -DOUTPUT=<file> [-DGROFF=<groff>] -P windows-text.cmake
#
# With GROFF, INPUT is a manual page and is rendered as plain text first: in
# UTF-8, since the ASCII device drops every character it lacks (each "…" of
# a documented message vanished); without hyphenation, so that option names
# and messages stay whole for copying and searching; without any overstrike
# or escape sequence, which an editor would show as stray characters.
#
# The result is UTF-8 with a byte order mark and lines ending in CR LF:
# without the mark, Notepad before Windows 10 1903 and Windows PowerShell
# 5.1's Get-Content read the file in the ANSI code page.
cmake_minimum_required(VERSION 3.25)

if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DINPUT=<file> -DOUTPUT=<file> [-DGROFF=<groff>] -P windows-text.cmake")
endif()

if(GROFF)
  # Plain ASCII forms of the characters that some groff versions turn into
  # typographic ones on a UTF-8 device: an option's "-" must stay a hyphen-
  # minus to be copied into a console, a quote a plain quote.
  set(preamble "${OUTPUT}.tmac")
  file(WRITE "${preamble}" ".char \\- \\N'45'\n.char - \\N'45'\n.char ' \\N'39'\n.char ` \\N'96'\n")
  execute_process(
    COMMAND "${GROFF}" -man -Tutf8 -rHY=0 -P-cbou "${preamble}" "${INPUT}"
    OUTPUT_VARIABLE text
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  file(REMOVE "${preamble}")
  if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
    message(FATAL_ERROR "groff could not render ${INPUT} (${status}): ${errors}")
  endif()
else()
  file(READ "${INPUT}" text)
endif()

string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 byte_order_mark)
file(WRITE "${OUTPUT}" "${byte_order_mark}${text}")
