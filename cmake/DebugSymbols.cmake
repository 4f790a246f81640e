# Keeps the debug symbols of programs apart from them (cmake -P): for each file, its symbols in
# DEBUG_DIR/.build-id/<first two hex digits of its build id>/<the rest>.debug, where debuggers find
# them for the stripped program that has the same build id.
#   FILES       the programs (as built, with their symbols)
#   OBJCOPY, READELF   the binary tools
#   DEBUG_DIR   the folder to write (PREFIX/lib/debug)
#   DOC_LINK    optional: a documentation folder to make a link to the program's (its copyright)
cmake_minimum_required(VERSION 3.25)
if(DOC_LINK)
  get_filename_component(folder "${DOC_LINK}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(REMOVE "${DOC_LINK}")
  file(CREATE_LINK folvane-library "${DOC_LINK}" SYMBOLIC)
endif()
foreach(file IN LISTS FILES)
  execute_process(COMMAND "${READELF}" --notes "${file}" OUTPUT_VARIABLE notes RESULT_VARIABLE read)
  if(NOT read EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build id")
  endif()
  set(out "${DEBUG_DIR}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(folder "${out}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND "${OBJCOPY}" --only-keep-debug --compress-debug-sections "${file}" "${out}"
                  RESULT_VARIABLE copied)
  if(NOT copied EQUAL 0)
    message(FATAL_ERROR "could not copy the debug symbols of ${file}")
  endif()
  file(CHMOD "${out}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
