# Sources for the target system. In a folder, a file named *_posix.cpp is
# built only for POSIX hosts and one named *_windows.cpp only for Windows;
# every other .cpp is built for both. A new host facility is a shared header
# with a foo_posix.cpp and a foo_windows.cpp beside it, and no list to edit.
function(kv_host_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(WIN32)
      list(FILTER srcs EXCLUDE REGEX ".*_posix\\.cpp$")
    else()
      list(FILTER srcs EXCLUDE REGEX ".*_windows\\.cpp$")
    endif()
    list(APPEND result ${srcs})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()
