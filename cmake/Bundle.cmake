# The bundle "Folvane Library.app", its installation and the Debian package.
#
#   cmake --build build --target bundle     build/Folvane Library.app
#   cmake --install build --prefix PREFIX   PREFIX/lib/folvane-library/Folvane Library.app, the
#                                           launcher PREFIX/bin/folvane-library, the desktop entry
#                                           and the icon under PREFIX/share
#   cd build && cpack -G DEB                folvane-library_<version>_<arch>.deb of that install
# With -DFOLVANE_SIGNING_KEY=/path/to/secret.key (kept outside the repository) every bundle made
# here is signed, so that it can update itself.
# Installing and packaging take what is built and build nothing (the build stamp would otherwise
# relink the program under tests that run it).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(FOLVANE_SIGNING_KEY "" CACHE FILEPATH "Secret key that signs the bundle (kept outside the repository)")
set(FOLVANE_BUNDLE_DIR "lib/folvane-library" CACHE STRING "Folder under the install prefix that holds the bundle")

set(_bundle_args -DPROGRAM=$<TARGET_FILE:folvane-library> -DRESIDENT=$<TARGET_FILE:folvane_resident>
                 -DPAGE_EXTENSION=$<TARGET_FILE:folvane_page_extension>
                 -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                 -DSIGN_TOOL=$<TARGET_FILE:folvane-sign> -DSIGNING_KEY=${FOLVANE_SIGNING_KEY}
                 -DVERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR} -DBUILD_STAMP=${GENERATED_DIR}/BuildStamp.h)
add_custom_target(bundle
  COMMAND ${CMAKE_COMMAND} ${_bundle_args} "-DBUNDLE=${CMAKE_BINARY_DIR}/Folvane Library.app"
          -P ${CMAKE_SOURCE_DIR}/cmake/MakeBundle.cmake
  DEPENDS folvane-library folvane-sign
  COMMENT "Folvane Library.app"
  VERBATIM)

# Run at install time, so that --prefix and the package's staging folder are honoured.
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
      \"-DPROGRAM=$<TARGET_FILE:folvane-library>\" \"-DRESIDENT=$<TARGET_FILE:folvane_resident>\"
      \"-DPAGE_EXTENSION=$<TARGET_FILE:folvane_page_extension>\"
      \"-DSOURCE_DIR=${CMAKE_SOURCE_DIR}\"
      \"-DSIGN_TOOL=$<TARGET_FILE:folvane-sign>\" \"-DSIGNING_KEY=${FOLVANE_SIGNING_KEY}\"
      \"-DVERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}\" \"-DBUILD_STAMP=${GENERATED_DIR}/BuildStamp.h\"
      \"-DBUNDLE=\$ENV{DESTDIR}\${_prefix}/${FOLVANE_BUNDLE_DIR}/Folvane Library.app\"
      \"-DPREFIX=\${_prefix}\" \"-DROOT=\$ENV{DESTDIR}\"
      -P \"${CMAKE_SOURCE_DIR}/cmake/MakeBundle.cmake\"
    RESULT_VARIABLE _made)
  if(NOT _made EQUAL 0)
    message(FATAL_ERROR \"could not install the bundle\")
  endif()
")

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
include(CPack)
