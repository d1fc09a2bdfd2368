# AddressSanitizer and UndefinedBehaviorSanitizer over the whole build, for
# tests/sanitize/run.sh (which leaves the desktop shell out) and
# tests/sanitize/shell.sh. Undefined behaviour stops the program. Warnings
# stay warnings here: the ordinary build is the one that holds them as
# errors, and this one may use another compiler. Tests are listed when ctest
# runs them, under the sanitizer options that run.sh sets.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
                    -Wno-error)
add_link_options(-fsanitize=address,undefined)
if(QUORVEX_BUILD_SHELL)
  # The executable's copies of inline library templates (std::shared_ptr's
  # release) are also the ones JavaScriptCore's own objects call, whose type
  # information the vptr check cannot see: it would stop the first time
  # WebKit lets a JavaScript context go.
  add_compile_options(-fno-sanitize=vptr)
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
