# Text files for the Windows zip, with CRLF line ends for Notepad:
#   cmake -DSOURCE=README.md -DOUTPUT=README.txt -DUSER_PART=ON -P readme_txt.cmake
# takes the README's part for users (up to "For developers") as plain text:
# the HTML comments and the pictures left out, each link as its text, no
# Markdown emphasis or code marks, the headings underlined. Without
# USER_PART the file is taken whole, only its line ends changed.
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")

if(USER_PART)
  string(FIND "${text}" "\n## For developers\n" end)
  if(end LESS 0)
    message(FATAL_ERROR "${SOURCE} has no \"## For developers\" heading, where its part for users ends")
  endif()
  string(SUBSTRING "${text}" 0 ${end} text)
  string(APPEND text "\n")
  string(REGEX REPLACE "<!--[^>]*-->\n" "" text "${text}")
  string(REGEX REPLACE "!\\[[^]]*\\]\\([^)]*\\)\n" "" text "${text}")
  string(REGEX REPLACE "\\[([^]]*)\\]\\([^)]*\\)" "\\1" text "${text}")
  string(REPLACE "**" "" text "${text}")
  string(REPLACE "`" "" text "${text}")
  # The pictures' lines leave two empty lines in a row.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")

  # Line by line for the headings. A list splits at ";" and keeps "[...]"
  # whole: both are held out as control characters meanwhile.
  string(ASCII 1 semicolon)
  string(ASCII 2 open)
  string(ASCII 3 close)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REGEX MATCHALL "[^\n]*\n" lines "${text}")
  set(text "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(#+) +([^\n]*)\n$")
      string(LENGTH "${CMAKE_MATCH_1}" level)
      set(title "${CMAKE_MATCH_2}")
      string(LENGTH "${title}" width)
      if(level EQUAL 1)
        set(mark "=")
      elseif(level EQUAL 2)
        set(mark "-")
      else()
        set(mark "~")
      endif()
      string(REPEAT "${mark}" ${width} underline)
      set(line "${title}\n${underline}\n")
    endif()
    string(APPEND text "${line}")
  endforeach()
  string(REPLACE "${semicolon}" ";" text "${text}")
  string(REPLACE "${open}" "[" text "${text}")
  string(REPLACE "${close}" "]" text "${text}")
endif()

string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
