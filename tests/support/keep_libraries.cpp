// Linked into the programs that open SDL windows. SDL, libglvnd and Mesa
// load libraries (the GL driver, LLVM, ...) with dlopen and unload them when
// the window and display close. What such a library still holds then sits
// in memory the leak checker can no longer attribute: its globals are gone,
// so the blocks they pointed to count as leaked, and their allocation stacks
// end in "<unknown module>", which no suppression can name; whether any are
// left depends on the driver's threads, so the check failed now and then.
// Every library opened in this process is opened with RTLD_NODELETE instead:
// it stays mapped until the process ends, the checker scans its globals and
// names its frames.
#include <dlfcn.h>

extern "C" void *dlopen(const char *file, int mode) {
  using dlopen_fn = void *(*)(const char *, int);
  static const dlopen_fn next = reinterpret_cast<dlopen_fn>(dlsym(RTLD_NEXT, "dlopen"));
  return next(file, mode | RTLD_NODELETE);
}
