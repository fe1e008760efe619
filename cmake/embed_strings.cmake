# Turns a UTF-8 string table ("<number>=<text>" per line; "\n" in the text is a
# line break; lines starting with # are comments) into a C++ source that
# registers the table with the platform's text(n).
file(STRINGS "${IN}" lines ENCODING UTF-8)
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*#" OR line STREQUAL "")
    continue()
  endif()
  if(NOT line MATCHES "^([0-9]+)=(.*)$")
    message(FATAL_ERROR "${IN}: bad string table line: ${line}")
  endif()
  set(num "${CMAKE_MATCH_1}")
  set(txt "${CMAKE_MATCH_2}")
  string(REPLACE "\\n" "\n" txt "${txt}")
  string(APPEND body "  {${num}, R\"vqlstr(${txt})vqlstr\"},\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include \"platform/text.h\"\nnamespace {\nconst plat::StringEntry kEntries[] = {\n${body}};\nconst plat::StringTableRegistration kRegistration(kEntries, sizeof kEntries / sizeof kEntries[0]);\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
