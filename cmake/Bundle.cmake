# The bundle "Folvane Library.app", its installation and the Debian package.
#
#   cmake --build build --target bundle     build/Folvane Library.app
#   cmake --install build --prefix PREFIX   PREFIX/lib/folvane-library/Folvane Library.app, the
#                                           launcher PREFIX/bin/folvane-library, the desktop entry
#                                           and the icon under PREFIX/share
#   cd build && cpack -G DEB                folvane-library_<version>_<arch>.deb of that install (stripped)
#                                           and folvane-library-dbgsym_<version>_<arch>.deb
# With -DFOLVANE_SIGNING_KEY=/path/to/secret.key (kept outside the repository) every bundle made
# here is signed, so that it can update itself.
# Installing and packaging take what is built and build nothing (the build stamp would otherwise
# relink the program under tests that run it).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(FOLVANE_SIGNING_KEY "" CACHE FILEPATH "Secret key that signs the bundle (kept outside the repository)")
set(FOLVANE_BUNDLE_DIR "lib/folvane-library" CACHE STRING "Folder under the install prefix that holds the bundle")

# The icon in the usual hicolor sizes, drawn from the SVG when the program is built, in the build
# folder's share/icons (where the program run from the build folder finds its window icon too).
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(FOLVANE_ICONS_DIR "${CMAKE_BINARY_DIR}/share/icons")
set(_icon_svg "${CMAKE_SOURCE_DIR}/data/com.kestrin.folvanelibrary.svg")
set(_icon_pngs "")
foreach(size 16 22 24 32 48 64 128 256 512)
  set(_png "${FOLVANE_ICONS_DIR}/hicolor/${size}x${size}/apps/com.kestrin.folvanelibrary.png")
  add_custom_command(OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${FOLVANE_ICONS_DIR}/hicolor/${size}x${size}/apps"
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o "${_png}" "${_icon_svg}"
    DEPENDS "${_icon_svg}" VERBATIM)
  list(APPEND _icon_pngs "${_png}")
endforeach()
add_custom_command(OUTPUT "${FOLVANE_ICONS_DIR}/hicolor/scalable/apps/com.kestrin.folvanelibrary.svg"
  COMMAND ${CMAKE_COMMAND} -E copy "${_icon_svg}" "${FOLVANE_ICONS_DIR}/hicolor/scalable/apps/com.kestrin.folvanelibrary.svg"
  DEPENDS "${_icon_svg}" VERBATIM)
add_custom_target(icons DEPENDS ${_icon_pngs} "${FOLVANE_ICONS_DIR}/hicolor/scalable/apps/com.kestrin.folvanelibrary.svg")
add_dependencies(folvane-library icons)

set(_bundle_args -DPROGRAM=$<TARGET_FILE:folvane-library> -DRESIDENT=$<TARGET_FILE:folvane_resident>
                 -DPAGE_EXTENSION=$<TARGET_FILE:folvane_page_extension>
                 -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DICONS=${FOLVANE_ICONS_DIR}
                 -DSIGN_TOOL=$<TARGET_FILE:folvane-sign> -DSIGNING_KEY=${FOLVANE_SIGNING_KEY}
                 -DVERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} -DBUILD_STAMP=${GENERATED_DIR}/BuildStamp.h)
add_custom_target(bundle
  COMMAND ${CMAKE_COMMAND} ${_bundle_args} "-DBUNDLE=${CMAKE_BINARY_DIR}/Folvane Library.app"
          -P ${CMAKE_SOURCE_DIR}/cmake/MakeBundle.cmake
  DEPENDS ${FOLVANE_PROGRAM} folvane-sign
  COMMENT "Folvane Library.app"
  VERBATIM)

# Run at install time, so that --prefix and the package's staging folder are honoured. A stripping
# install (cmake --install --strip, and the package) strips the programs before they are signed.
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
      \"-DPROGRAM=$<TARGET_FILE:folvane-library>\" \"-DRESIDENT=$<TARGET_FILE:folvane_resident>\"
      \"-DPAGE_EXTENSION=$<TARGET_FILE:folvane_page_extension>\"
      \"-DSOURCE_DIR=${CMAKE_SOURCE_DIR}\" \"-DICONS=${FOLVANE_ICONS_DIR}\"
      \"-DSIGN_TOOL=$<TARGET_FILE:folvane-sign>\" \"-DSIGNING_KEY=${FOLVANE_SIGNING_KEY}\"
      \"-DVERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}\" \"-DBUILD_STAMP=${GENERATED_DIR}/BuildStamp.h\"
      \"-DSTRIP=\${CMAKE_INSTALL_DO_STRIP}\" \"-DSTRIP_TOOL=${CMAKE_STRIP}\"
      \"-DBUNDLE=\$ENV{DESTDIR}\${_prefix}/${FOLVANE_BUNDLE_DIR}/Folvane Library.app\"
      \"-DPREFIX=\${_prefix}\" \"-DROOT=\$ENV{DESTDIR}\"
      -P \"${CMAKE_SOURCE_DIR}/cmake/MakeBundle.cmake\"
    RESULT_VARIABLE _made)
  if(NOT _made EQUAL 0)
    message(FATAL_ERROR \"could not install the bundle\")
  endif()
" COMPONENT program)

# The debug symbols of the three programs, apart from them: files named by each program's build id
# under lib/debug/.build-id, where debuggers look; only the package folvane-library-dbgsym installs
# them.
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
      \"-DFILES=$<TARGET_FILE:folvane-library>;$<TARGET_FILE:folvane_resident>;$<TARGET_FILE:folvane_page_extension>\"
      \"-DOBJCOPY=${CMAKE_OBJCOPY}\" \"-DREADELF=${CMAKE_READELF}\"
      \"-DDEBUG_DIR=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/debug\"
      \"-DDOC_LINK=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/doc/folvane-library-dbgsym\"
      -P \"${CMAKE_SOURCE_DIR}/cmake/DebugSymbols.cmake\"
    RESULT_VARIABLE _kept)
  if(NOT _kept EQUAL 0)
    message(FATAL_ERROR \"could not keep the debug symbols\")
  endif()
" COMPONENT dbgsym EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME folvane-library)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrin")
set(CPACK_PACKAGE_CONTACT "Folvane Library developers <folvane-library@kestrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop companion for the Folvane Library paper library")
set(CPACK_PACKAGE_DESCRIPTION "Shows the Folvane Library site in native windows and keeps a local folder of your PDFs in step with it, runs the claude agent in a sparring chat, and offers global hot keys for quotes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shared libraries' packages are found by dpkg-shlibdeps; the accessibility bus that reading
# selections needs is recommended.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "at-spi2-core")
# Two packages: the program, stripped, and its debug symbols.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program dbgsym)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME folvane-library)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_NAME folvane-library-dbgsym)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DBGSYM_PACKAGE_RECOMMENDS "")
set(CPACK_DEBIAN_DBGSYM_PACKAGE_DEPENDS "folvane-library (= ${PROJECT_VERSION})")
# The summary comes first by itself; the extended description in lines of at most 80 characters.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "Shows the Folvane Library site in native windows and keeps a local folder of\nyour PDFs in step with it, runs the claude agent in a sparring chat, and offers\nglobal hot keys for quotes.")
set(CPACK_DEBIAN_DBGSYM_DESCRIPTION "The debug symbols of the program, its resident module and the extension of\nits web processes, by build id.")
set(CPACK_COMPONENT_DBGSYM_DESCRIPTION "debug symbols for folvane-library")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
include(CPack)
