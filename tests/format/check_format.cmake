# The formatting check: every C++ source under src/, tests/native/ and tools/
# is as clang-format leaves it with the tree's .clang-format. Run as a test
# (cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P check_format.cmake);
# prints each file that differs and fails when there is one.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -DCLANG_FORMAT=<program> -P check_format.cmake")
endif()

set(globs)
foreach(root src tests/native tools)
  foreach(ext cpp cc h hpp)
    list(APPEND globs ${SOURCE_DIR}/${root}/*.${ext})
  endforeach()
endforeach()
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${globs})
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()

# One run over every file; clang-format names each file that differs in
# its "file:line:column: error" lines.
execute_process(COMMAND ${CLANG_FORMAT} --style=file --dry-run -Werror ${sources}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
set(unformatted)
string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error" lines "${out}")
foreach(line ${lines})
  string(REGEX REPLACE ":[0-9]+:[0-9]+: error$" "" file "${line}")
  list(APPEND unformatted ${file})
endforeach()
list(REMOVE_DUPLICATES unformatted)
if(NOT code EQUAL 0 AND NOT unformatted)
  message(FATAL_ERROR "${CLANG_FORMAT} failed:\n${out}")
endif()

if(unformatted)
  list(JOIN unformatted "\n  " listed)
  message(FATAL_ERROR "not formatted (run clang-format -i on them):\n  ${listed}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources formatted")
