# cmake -DIN=<table source> -DOUT=<file.idt> -P MakeIdt.cmake
# Writes the installer's table text format from a source whose lines are the
# table file's lines with "|" between columns; "#" lines are comments.
file(STRINGS ${IN} _lines)
set(_text "")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^#")
    continue()
  endif()
  string(REPLACE "|" "\t" _line "${_line}")
  string(APPEND _text "${_line}\r\n")
endforeach()
file(WRITE ${OUT}.tmp "${_text}")
file(RENAME ${OUT}.tmp ${OUT})
