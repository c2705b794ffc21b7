# Run at build time: writes the source revision and build date into a C++ unit,
# touching it only when they changed.
execute_process(COMMAND git -C ${SRC_DIR} rev-parse HEAD
                OUTPUT_VARIABLE REV RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT REV MATCHES "^[0-9a-f]+$")
  set(REV "0000000000000000000000000000000000000000")
endif()
string(TIMESTAMP DATE "%Y%m%d")
set(TEXT "// Generated at build time.\n#include \"js/buildinfo.h\"\nconst char* const kSourceRevision = \"${REV}\";\nconst char* const kBuildDate = \"${DATE}\";\n")
if(EXISTS ${OUT})
  file(READ ${OUT} OLD)
else()
  set(OLD "")
endif()
if(NOT OLD STREQUAL TEXT)
  file(WRITE ${OUT} "${TEXT}")
endif()
