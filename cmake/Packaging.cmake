# The Debian package crank-rig_<version>_<arch>.deb (cpack -G DEB, or the
# `package` target): the five programs, their manual pages, the example
# recording, and the copyright and changelog files Debian expects in
# /usr/share/doc/crank-rig.
include(GNUInstallDirs)

# rig-sim is built under tools/; the two analysers, rig-import and
# rig-report install themselves from their folders.
install(TARGETS rig-sim RUNTIME)

set(RIG_PACKAGE_NAME crank-rig)
set(RIG_PACKAGE_MAINTAINER "Crank rig maintainers <maintainers@crank-rig.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(RIG_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${RIG_PACKAGE_NAME})

string(TIMESTAMP RIG_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
# Without gzip no package can be made (see ManualPageTools.cmake); the
# build itself goes ahead.
if(RIG_GZIP)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
    COMMAND ${RIG_GZIP} -9 -n -f -k changelog
    DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/debian
    VERBATIM)
  add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${RIG_PACKAGE_DOCDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${RIG_PACKAGE_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/example.txt DESTINATION ${RIG_PACKAGE_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${RIG_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RIG_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${RIG_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "analysers and report for crank-driven damper test rigs\n\
profile-analyser and block-analyser reduce a recording of a crank-driven\n\
damper test rig to cycle profiles, a characteristic curve and per\n\
half-cycle peak and work quantities. rig-report analyses many recordings\n\
at once and writes an HTML report and a summary table; rig-sim writes\n\
simulated recordings with a known answer; rig-import turns the files of\n\
other rigs' data loggers into recordings.")
# The shared libraries the programs link (libc, libstdc++, libgomp) become
# the dependencies, with the versions the build used.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
