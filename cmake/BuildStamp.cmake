# Writes BuildStamp.h with the build time (yyyyMMddHHmm) and the source revision (seven hex
# digits), only when they changed. Run at every build: cmake -DSOURCE_DIR=… -DOUTPUT=… -P this.
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT rev MATCHES "^[0-9a-f]+$")
  set(rev "0000000")
endif()
string(SUBSTRING "${rev}0000000" 0 7 rev)
string(TIMESTAMP stamp "%Y%m%d%H%M")
set(content "#pragma once\n#define FOLVANE_BUILD_STAMP \"${stamp}\"\n#define FOLVANE_REVISION \"${rev}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
