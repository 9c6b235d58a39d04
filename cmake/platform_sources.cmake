# Sources for the target system. A folder's own .cpp files are built for
# every host; beside them, its posix/ folder is built only for POSIX hosts
# and its windows/ folder only for Windows. A new host facility is a shared
# header with a posix/foo.cpp and a windows/foo.cpp, and no list to edit.
# Inside one folder, a file named *_posix.cpp is built only for POSIX hosts
# and one named *_windows.cpp only for Windows (the tests' support files).
function(kv_host_sources out)
  set(result)
  if(WIN32)
    set(host windows)
  else()
    set(host posix)
  endif()
  foreach(dir ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/${host}/*.cpp)
    if(WIN32)
      list(FILTER srcs EXCLUDE REGEX ".*_posix\\.cpp$")
    else()
      list(FILTER srcs EXCLUDE REGEX ".*_windows\\.cpp$")
    endif()
    list(APPEND result ${srcs})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
