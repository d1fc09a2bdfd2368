# Plants a badly formatted file in a scratch tree beside well formatted ones
# and expects the formatting check to fail naming only it.
# cmake -DCHECK=<check_format.cmake> -DCLANG_FORMAT=<program> -DSTYLE=<.clang-format>
#       -DSCRATCH=<dir> -P check_plants.cmake
cmake_minimum_required(VERSION 3.25)

function(run_check out_code out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH} -DCLANG_FORMAT=${CLANG_FORMAT} -P ${CHECK}
                  RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_code} ${code} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
configure_file(${STYLE} ${SCRATCH}/.clang-format COPYONLY)
file(WRITE ${SCRATCH}/src/support/good.h "#pragma once\n\nint good(int value);\n")
file(WRITE ${SCRATCH}/tests/native/good_test.cpp "int good(int value) {\n  return value + 1;\n}\n")
run_check(code text)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "a formatted tree failed the check:\n${text}")
endif()

file(WRITE ${SCRATCH}/tools/invoke/plant.cpp "int  plant( int value ){return value;}\n")
run_check(code text)
if(code EQUAL 0)
  message(FATAL_ERROR "a badly formatted file passed the check:\n${text}")
endif()
if(NOT text MATCHES "tools/invoke/plant.cpp" OR text MATCHES "good")
  message(FATAL_ERROR "the check did not name exactly the planted file:\n${text}")
endif()
message(STATUS "the formatting check caught the plant")
