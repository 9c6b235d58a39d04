# What `cmake --install` and the .deb hold: the programs (kv_program
# installs them with their man pages), the kvengine library with engine/db.h
# and a CMake package config, so that another project can use
#   find_package(kvengine) ... target_link_libraries(app kvengine::kvengine)
# and the sample database under share/kestrava.
include(CMakePackageConfigHelpers)

set(KV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kvengine)
install(TARGETS kvengine EXPORT kvengineTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/db.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrava/engine)
install(EXPORT kvengineTargets NAMESPACE kvengine:: DESTINATION ${KV_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kvengineConfig.cmake.in
  ${PROJECT_BINARY_DIR}/kvengineConfig.cmake INSTALL_DESTINATION ${KV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kvengineConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kvengineConfig.cmake ${PROJECT_BINARY_DIR}/kvengineConfigVersion.cmake
  DESTINATION ${KV_CMAKE_DIR})

set(KV_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/kestrava)
install(FILES ${PROJECT_SOURCE_DIR}/examples/kestrava.ddl ${PROJECT_SOURCE_DIR}/examples/kestrava.jsonl
  ${PROJECT_SOURCE_DIR}/examples/VAROZIVU.1 DESTINATION ${KV_SHARE_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/examples/UTIIMPRT.EXE DESTINATION ${KV_SHARE_DIR})

# `make package` (cpack -G DEB): one .deb of everything above, under /usr;
# not when the project is part of another one's build.
if(DEFINED PROJECT_IS_TOP_LEVEL AND NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME kestrava)
set(CPACK_PACKAGE_VENDOR "Kestrava")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Kestrava sysop tools: KVUTIMSG, KVREPORT, the database tools and the record manager library")
set(CPACK_PACKAGE_CONTACT "Kestrava sysop tools <sysop@kestrava.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(KV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
