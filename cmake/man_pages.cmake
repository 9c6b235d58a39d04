# kv_man_page(PROGRAM): the man page of a program, made at build time by
# running it with --help and --version (cmake/man_page.cmake), and installed
# to share/man/man1. Every program made by kv_program gets one.
function(kv_man_page program)
  if(NOT KV_MAN_PAGES)
    return()
  endif()
  set(out ${PROJECT_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} -DOUT=${out}
      "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
    COMMENT "Man page of ${program}"
    VERBATIM)
  add_custom_target(${program}_man ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
