# Lays out "Folvane Library.app" (cmake -P): the program and its data, signed when a key is given.
#   PROGRAM      the built program
#   RESIDENT     the resident application's module, which goes beside the program
#   PAGE_EXTENSION  the extension of WebKit's page processes, in bin/web-process
#   SOURCE_DIR   the source tree (for data/)
#   ICONS        the built icon folder (hicolor/<size>/apps)
#   BUNDLE       the bundle folder to make (an old one there is replaced)
#   SIGN_TOOL, SIGNING_KEY   optional: folvane-sign and the secret key file to sign with
#   VERSION, BUILD_STAMP     the program's version and its generated BuildStamp.h, signed with it
#   STRIP, STRIP_TOOL  optional: strip the programs (before they are signed); their symbols are
#                kept apart by DebugSymbols.cmake from the built files, which keep them
#   PREFIX, ROOT optional: also install the launcher link, the desktop entry, the icons, the
#                AppStream metainfo, the manual page, the copyright file and the changelog under
#                ROOT/PREFIX (ROOT is the staging folder, "" for a real install; the desktop entry
#                names PREFIX, where the program will be)
cmake_minimum_required(VERSION 3.25)
set(id com.kestrin.folvanelibrary)
set(executable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

file(REMOVE_RECURSE "${BUNDLE}")
file(MAKE_DIRECTORY "${BUNDLE}/bin" "${BUNDLE}/share/applications" "${BUNDLE}/share/icons")
file(COPY "${PROGRAM}" "${RESIDENT}" DESTINATION "${BUNDLE}/bin" FILE_PERMISSIONS ${executable})
file(COPY "${PAGE_EXTENSION}" DESTINATION "${BUNDLE}/bin/web-process" FILE_PERMISSIONS ${executable})
file(COPY "${ICONS}/hicolor" DESTINATION "${BUNDLE}/share/icons" FILE_PERMISSIONS ${readable})
if(STRIP)
  # As Debian strips: the symbol table and debug sections go, the build id stays.
  get_filename_component(extension "${PAGE_EXTENSION}" NAME)
  foreach(file "${BUNDLE}/bin/folvane-library" "${BUNDLE}/bin/folvane-library-resident.so"
               "${BUNDLE}/bin/web-process/${extension}")
    execute_process(COMMAND "${STRIP_TOOL}" --remove-section=.comment --remove-section=.note --strip-unneeded
                            "${file}" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "could not strip ${file}")
    endif()
  endforeach()
endif()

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

# A file compressed as Debian wants it: at the highest level, with no name or time inside.
function(install_gzipped source target)
  get_filename_component(folder "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "could not compress ${source}")
  endif()
  file(CHMOD "${target}" PERMISSIONS ${readable})
endfunction()

if(DEFINED PREFIX)
  set(dest "${ROOT}${PREFIX}")
  file(MAKE_DIRECTORY "${dest}/bin" "${dest}/share/applications" "${dest}/share/icons" "${dest}/share/metainfo")
  file(RELATIVE_PATH link "${dest}/bin" "${BUNDLE}/bin/folvane-library")
  file(REMOVE "${dest}/bin/folvane-library")
  file(CREATE_LINK "${link}" "${dest}/bin/folvane-library" SYMBOLIC)
  file(COPY "${BUNDLE}/share/applications/${id}.desktop" DESTINATION "${dest}/share/applications")
  file(COPY "${BUNDLE}/share/icons/hicolor" DESTINATION "${dest}/share/icons")
  file(COPY "${SOURCE_DIR}/data/${id}.metainfo.xml" DESTINATION "${dest}/share/metainfo" FILE_PERMISSIONS ${readable})
  install_gzipped("${SOURCE_DIR}/data/folvane-library.1" "${dest}/share/man/man1/folvane-library.1.gz")
  set(doc "${dest}/share/doc/folvane-library")
  file(MAKE_DIRECTORY "${doc}")
  file(COPY "${SOURCE_DIR}/data/debian/copyright" DESTINATION "${doc}" FILE_PERMISSIONS ${readable})
  install_gzipped("${SOURCE_DIR}/data/debian/changelog" "${doc}/changelog.gz")
endif()
