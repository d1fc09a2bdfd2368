// The first call of a libgit2 function through the trampolines
// (lazy_libgit2.cmake) lands here: the library is loaded once, the function
// looked up and stored in the trampoline's slot, which later calls jump
// through directly. Loading libgit2 (and the crypto, TLS and SSH libraries
// behind it) only when a git command runs keeps it out of the window's
// start-up and every other command's, and lets repo_status compare the
// working tree while it loads.
#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>

extern "C" void quorvex_lazy_bind(const char* soname, const char* name, void** slot) {
  static void* const library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  void* function = library ? ::dlsym(library, name) : nullptr;
  if (function == nullptr) {
    std::fprintf(stderr, "%s: cannot load %s from %s: %s\n", program_invocation_short_name, name, soname,
                 ::dlerror());
    std::abort();
  }
  __atomic_store_n(slot, function, __ATOMIC_RELEASE);
}
