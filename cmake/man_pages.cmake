# kv_man_page(PROGRAM): the man page of a program from its source
# man/PROGRAM.1 (the version and date filled in), compressed as Debian
# installs man pages, and installed to share/man/man1 with the programs.
# Every program made by kv_program has one; a program without a source is
# warned about (and `make install-check` fails on it).
set(KV_MAN_DATE "March 2026")
if(KV_MAN_PAGES)
  find_program(KV_GZIP gzip)
  if(NOT KV_GZIP)
    message(WARNING "gzip not found: no man pages are made")
    set(KV_MAN_PAGES OFF)
  endif()
endif()

function(kv_man_page program)
  if(NOT KV_MAN_PAGES)
    return()
  endif()
  set(source ${PROJECT_SOURCE_DIR}/man/${program}.1)
  if(NOT EXISTS ${source})
    message(WARNING "${program} has no man page: write man/${program}.1")
    return()
  endif()
  set(dir ${PROJECT_BINARY_DIR}/man)
  configure_file(${source} ${dir}/${program}.1 @ONLY)
  add_custom_command(OUTPUT ${dir}/${program}.1.gz
    COMMAND ${KV_GZIP} -9 -n -k -f ${program}.1
    WORKING_DIRECTORY ${dir}
    DEPENDS ${dir}/${program}.1
    COMMENT "Man page of ${program}"
    VERBATIM)
  add_custom_target(${program}_man ALL DEPENDS ${dir}/${program}.1.gz)
  install(FILES ${dir}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kestrava)
endfunction()
