# The start-up check: none of PROGRAMS needs any of LIBRARIES (soname
# prefixes) at start-up, that is, none is among their DT_NEEDED entries. A
# libcurl function the forwarders do not list, or a libgit2 call from outside
# the git commands, silently brings its library back at start-up; this fails
# then. Run as a test:
#   cmake -DREADELF=readelf "-DPROGRAMS=a;b" "-DLIBRARIES=libcurl.so;libgit2.so" -P check_needed.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT READELF OR NOT PROGRAMS OR NOT LIBRARIES)
  message(FATAL_ERROR "usage: cmake -DREADELF=<program> -DPROGRAMS=<files> -DLIBRARIES=<sonames> -P check_needed.cmake")
endif()
set(offences 0)
foreach(program ${PROGRAMS})
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed OR NOT dynamic MATCHES "\\(NEEDED\\)")
    message(FATAL_ERROR "cannot read the dynamic section of ${program}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  foreach(library ${LIBRARIES})
    foreach(entry ${needed})
      if(entry MATCHES "\\[${library}")
        message("${program} needs ${entry} at start-up")
        math(EXPR offences "${offences} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()
if(offences GREATER 0)
  message(FATAL_ERROR "${offences} library(ies) loaded at start-up that should load at first use")
endif()
