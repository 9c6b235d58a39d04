# What `cmake --install` and the .deb files hold, in two components:
#   kestrava  the programs (kv_program installs them with their man pages),
#             the sample database under share/kestrava, and the README,
#             copyright and changelog under share/doc/kestrava;
#   dev       the kvengine library (with kvformat and kvplatform, the layers
#             it links) with engine/db.h and a CMake package config, so that another project can use
#               find_package(kvengine) ... target_link_libraries(app kvengine::kvengine)
#             with its own copyright and changelog under share/doc/libkvengine-dev.
# `make package` makes one .deb of each: kestrava and libkvengine-dev.
include(CMakePackageConfigHelpers)

set(KV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvengine)
install(TARGETS kvengine kvformat kvplatform EXPORT kvengineTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# A stripped install (the packages) takes the debug information out of the
# libraries too, which install(TARGETS) leaves in a static library.
if(CMAKE_STRIP)
  foreach(library kvengine kvformat kvplatform)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${library}>\")
      endif()" COMPONENT dev)
  endforeach()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/engine/db.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrava/engine COMPONENT dev)
install(EXPORT kvengineTargets NAMESPACE kvengine:: DESTINATION ${KV_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kvengineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kvengineConfig.cmake INSTALL_DESTINATION ${KV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvengineConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kvengineConfig.cmake ${PROJECT_BINARY_DIR}/kvengineConfigVersion.cmake
  DESTINATION ${KV_CMAKE_DIR} COMPONENT dev)

set(KV_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/kestrava)
install(FILES ${PROJECT_SOURCE_DIR}/examples/kestrava.ddl ${PROJECT_SOURCE_DIR}/examples/kestrava.jsonl
  ${PROJECT_SOURCE_DIR}/examples/VAROZIVU.1 DESTINATION ${KV_SHARE_DIR} COMPONENT kestrava)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/UTIIMPRT.EXE DESTINATION ${KV_SHARE_DIR} COMPONENT kestrava)

# Each package's documentation folder: the copyright, the changelog and (for
# the programs) the README, compressed as Debian keeps them. Without gzip
# they are installed as they are.
set(KV_DOC_BUILD ${PROJECT_BINARY_DIR}/doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${KV_DOC_BUILD}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/README.md ${KV_DOC_BUILD}/README.md COPYONLY)
find_program(KV_GZIP gzip)
if(KV_GZIP)
  add_custom_command(OUTPUT ${KV_DOC_BUILD}/changelog.gz ${KV_DOC_BUILD}/README.md.gz
    COMMAND ${KV_GZIP} -9 -n -k -f changelog README.md
    WORKING_DIRECTORY ${KV_DOC_BUILD}
    DEPENDS ${KV_DOC_BUILD}/changelog ${KV_DOC_BUILD}/README.md
    COMMENT "Package documentation"
    VERBATIM)
  add_custom_target(kv_package_doc ALL DEPENDS ${KV_DOC_BUILD}/changelog.gz ${KV_DOC_BUILD}/README.md.gz)
  set(KV_CHANGELOG ${KV_DOC_BUILD}/changelog.gz)
  set(KV_README ${KV_DOC_BUILD}/README.md.gz)
else()
  set(KV_CHANGELOG ${KV_DOC_BUILD}/changelog)
  set(KV_README ${KV_DOC_BUILD}/README.md)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KV_CHANGELOG} ${KV_README}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kestrava COMPONENT kestrava)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${KV_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkvengine-dev COMPONENT dev)

# `make package` (cpack -G DEB): the two .deb files, under /usr; not when
# the project is part of another one's build.
if(DEFINED PROJECT_IS_TOP_LEVEL AND NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME kestrava)
set(CPACK_PACKAGE_VENDOR "Kestrava")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrava sysop tools <sysop@kestrava.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kestrava dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_KESTRAVA_PACKAGE_NAME kestrava)
set(CPACK_DEBIAN_KESTRAVA_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_KESTRAVA_DESCRIPTION "sysop tools for the Kestrava BBS door's database and messages
Kestrava is a private-file exchange door for MS-DOS bulletin board
systems. These are native programs for the sysop, working on the door's
own database and message files, also while the door's nodes run under a
DOS emulator on the same files:

 * kvutimsg turns a message file of the door into private BBS messages in
   the UTI import format and runs the BBS's importer on them;
 * kvreport prints seven 80-column reports of the database;
 * kvddl, kvload, kvdump, kvedit, kvcheck and kvrepair compile the schema,
   load, dump and change records, check the database and repair it after
   a crash.

A sample schema, records and message file are in /usr/share/kestrava.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkvengine-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "record manager library of the Kestrava sysop tools
The network-model database engine of the Kestrava door's database: a
compiled dictionary, one data file of fixed slots and one key file of
512-byte page chains per record type, and sets linking owners to members,
all behind one call, db_call.

This package holds the static library, its header engine/db.h and a CMake
package: find_package(kvengine) and link kvengine::kvengine.")

# The programs depend on the shared libraries they link, as dpkg-shlibdeps
# finds them. The static library is linked by C++ programs built with the
# compiler's own standard library, so its package depends on that
# library's development package.
find_program(KV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_KESTRAVA_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_KESTRAVA_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  string(REGEX MATCH "^[0-9]+" KV_GCC_MAJOR "${CMAKE_CXX_COMPILER_VERSION}")
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-${KV_GCC_MAJOR}-dev")
else()
  set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev")
endif()
include(CPack)
