# Lays out "Folvane Library.app" (cmake -P): the program and its data, signed when a key is given.
#   PROGRAM      the built program
#   RESIDENT     the resident application's module, which goes beside the program
#   PAGE_EXTENSION  the extension of WebKit's page processes, in bin/web-process
#   SOURCE_DIR   the source tree (for data/)
#   BUNDLE       the bundle folder to make (an old one there is replaced)
#   SIGN_TOOL, SIGNING_KEY   optional: folvane-sign and the secret key file to sign with
#   VERSION, BUILD_STAMP     the program's version and its generated BuildStamp.h, signed with it
#   PREFIX, ROOT optional: also install the launcher link, the desktop entry and the icon under
#                ROOT/PREFIX (ROOT is the staging folder, "" for a real install; the desktop entry
#                names PREFIX, where the program will be)
cmake_minimum_required(VERSION 3.25)
set(id com.kestrin.folvanelibrary)

file(REMOVE_RECURSE "${BUNDLE}")
file(MAKE_DIRECTORY "${BUNDLE}/bin" "${BUNDLE}/share/applications" "${BUNDLE}/share/icons/hicolor/scalable/apps")
file(COPY "${PROGRAM}" "${RESIDENT}" DESTINATION "${BUNDLE}/bin"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY "${PAGE_EXTENSION}" DESTINATION "${BUNDLE}/bin/web-process"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY "${SOURCE_DIR}/data/${id}.svg" DESTINATION "${BUNDLE}/share/icons/hicolor/scalable/apps")

# Where the installed program is found: by name on the usual PATH, else by its full path.
if(DEFINED PREFIX AND NOT PREFIX STREQUAL "/usr" AND NOT PREFIX STREQUAL "/usr/local")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${PREFIX}/bin/folvane-library")
  set(FOLVANE_EXEC "\"${quoted}\"")
  set(FOLVANE_TRYEXEC "${PREFIX}/bin/folvane-library")
else()
  set(FOLVANE_EXEC folvane-library)
  set(FOLVANE_TRYEXEC folvane-library)
endif()
configure_file("${SOURCE_DIR}/data/${id}.desktop.in" "${BUNDLE}/share/applications/${id}.desktop" @ONLY)

if(SIGNING_KEY)
  # The build as the program shows it: "<stamp>-<revision>".
  file(STRINGS "${BUILD_STAMP}" stamp REGEX "define FOLVANE_BUILD_STAMP")
  file(STRINGS "${BUILD_STAMP}" revision REGEX "define FOLVANE_REVISION")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" stamp "${stamp}")
  string(REGEX REPLACE ".*\"(.*)\".*" "\\1" revision "${revision}")
  execute_process(COMMAND "${SIGN_TOOL}" sign "${BUNDLE}" "${SIGNING_KEY}" "${VERSION}" "${stamp}-${revision}"
                  RESULT_VARIABLE signed)
  if(NOT signed EQUAL 0)
    message(FATAL_ERROR "could not sign ${BUNDLE}")
  endif()
endif()

if(DEFINED PREFIX)
  set(dest "${ROOT}${PREFIX}")
  file(MAKE_DIRECTORY "${dest}/bin" "${dest}/share/applications" "${dest}/share/icons/hicolor/scalable/apps")
  file(RELATIVE_PATH link "${dest}/bin" "${BUNDLE}/bin/folvane-library")
  file(REMOVE "${dest}/bin/folvane-library")
  file(CREATE_LINK "${link}" "${dest}/bin/folvane-library" SYMBOLIC)
  file(COPY "${BUNDLE}/share/applications/${id}.desktop" DESTINATION "${dest}/share/applications")
  file(COPY "${BUNDLE}/share/icons/hicolor/scalable/apps/${id}.svg" DESTINATION "${dest}/share/icons/hicolor/scalable/apps")
endif()
