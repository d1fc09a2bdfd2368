# Plants one bad include at a time in a scratch tree and expects the layering
# check to fail naming it; a tree of good includes must pass.
# cmake -DCHECK=<check_layers.cmake> -DSCRATCH=<dir> -P check_plants.cmake
cmake_minimum_required(VERSION 3.25)

# file|include line|what the check must say
set(plants
  "src/commands/notes/plant.h|#include \"commands/git/git_commands.h\"|points up or sideways from commands/notes"
  "src/support/text/plant.h|#include \"app/dispatcher.h\"|points up or sideways from support"
  "src/foundation/plant.h|#include \"support/text/utf8.h\"|points up or sideways from foundation"
  "src/commands/ai/plant.cpp|#include \"shell/shell.h\"|points up or sideways from commands/ai"
  "src/app/plant.cpp|#include \"../shell/shell.h\"|climbs out of its folder"
  "src/shell/protocol/plant.h|#include \"shell/shell.h\"|points up or sideways from shell/protocol"
  "src/shell/protocol/plant.cpp|#include <gtk/gtk.h>|GTK, GLib and WebKit belong to the shell's GTK part"
  "tools/invoke/plant.cpp|#include \"shell/shell.h\"|points up or sideways from tools"
  "src/commands/git/plant.cpp|#include \"git_handles.h\"|names no layer")
set(good
  "src/commands/notes/good.h|#include \"commands/notes/paths.h\""
  "src/commands/notes/good.cpp|#include \"support/text/utf8.h\""
  "src/app/good.cpp|#include \"commands/git/git_commands.h\""
  "src/shell/good.cpp|#include <gtk/gtk.h>"
  "src/shell/protocol/good.cpp|#include \"foundation/result.h\""
  "src/main.cpp|#include \"shell/shell.h\"")

function(write_entry entry)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 1 line)
  get_filename_component(dir ${SCRATCH}/${file} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${SCRATCH}/${file} "${line}\n")
endfunction()

function(run_check out_code out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH} -P ${CHECK}
                  RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_code} ${code} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${SCRATCH})
foreach(entry ${good})
  write_entry("${entry}")
endforeach()
run_check(code text)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "a tree of good includes failed the check:\n${text}")
endif()

foreach(entry ${plants})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 file)
  list(GET parts 2 expected)
  write_entry("${entry}")
  run_check(code text)
  file(REMOVE ${SCRATCH}/${file})
  string(FIND "${text}" "${file}: " named)
  string(FIND "${text}" "${expected}" said)
  if(code EQUAL 0 OR named EQUAL -1 OR said EQUAL -1)
    message(FATAL_ERROR "the plant in ${file} was not caught as \"${expected}\":\n${text}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "layering check: every plant caught, the good tree passes")
