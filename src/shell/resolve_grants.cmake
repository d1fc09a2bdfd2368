# Resolves the page's grant set (config/grants.json) against the permission
# definitions (config/permissions.json) into one allowed command key per
# entry, written as a C++ table. Runs at configure time: the grants are
# settled when the executable is built.
function(quorvex_resolve_grants grants_file permissions_file out_file)
  file(READ ${grants_file} grants)
  file(READ ${permissions_file} definitions)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${grants_file} ${permissions_file})

  string(JSON window GET "${grants}" window)
  string(JSON origin GET "${grants}" origin)
  if(NOT origin STREQUAL "app")
    message(FATAL_ERROR "grants: only the application's own page can be granted")
  endif()

  set(keys "")
  set(pending "")
  string(JSON count LENGTH "${grants}" permissions)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON p GET "${grants}" permissions ${i})
    list(APPEND pending ${p})
  endforeach()
  while(pending)
    list(POP_FRONT pending p)
    string(JSON def ERROR_VARIABLE missing GET "${definitions}" ${p})
    if(missing)
      message(FATAL_ERROR "grants: unknown permission ${p}")
    endif()
    string(JSON nested ERROR_VARIABLE no_nested GET "${def}" permissions)
    if(NOT no_nested)
      string(JSON n LENGTH "${def}" permissions)
      math(EXPR n "${n} - 1")
      foreach(j RANGE ${n})
        string(JSON q GET "${def}" permissions ${j})
        list(APPEND pending ${q})
      endforeach()
      continue()
    endif()
    string(JSON module GET "${def}" module)
    string(JSON n LENGTH "${def}" commands)
    if(n EQUAL 0)
      continue()
    endif()
    math(EXPR n "${n} - 1")
    foreach(j RANGE ${n})
      string(JSON c GET "${def}" commands ${j})
      list(APPEND keys "plugin:${module}|${c}")
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES keys)
  list(SORT keys)

  set(opener "")
  string(JSON n LENGTH "${grants}" scopes opener)
  math(EXPR n "${n} - 1")
  foreach(j RANGE ${n})
    string(JSON u GET "${grants}" scopes opener ${j})
    string(APPEND opener "    \"${u}\",\n")
  endforeach()

  set(table "")
  foreach(k ${keys})
    string(APPEND table "    \"${k}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out_file} CONTENT "// Generated from config/grants.json; do not edit.
#include \"shell/protocol/grants.h\"

namespace quorvex::shell {

namespace {
constexpr std::string_view commands[] = {
@table@};
constexpr std::string_view opener_scope[] = {
@opener@};
}  // namespace

const GrantSet& page_grants() {
  static const GrantSet grants{\"@window@\", commands, opener_scope};
  return grants;
}

}  // namespace quorvex::shell
" @ONLY)
endfunction()
