// The binder behind the generated entry points (cmake/LazyLibs.cmake): opens a library on the
// first call of one of its functions and fills that function's slot.
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

namespace {

// Both records are laid out by the generated assembly: a pointer-sized word that starts out
// zero (the function, the library's handle), then the name as a C string.
struct Record {
  void* word;
};

const char* nameOf(const Record* r) { return reinterpret_cast<const char*>(r + 1); }

// Serialises the opening of a library, so that each is opened once and its handle word written
// once. Constant-initialised: nothing runs at program start.
std::mutex openMu;

void writeStderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// A library that cannot be had is the same fault as one missing at start, and ends the
// process the way the dynamic loader does then.
[[noreturn]] void fail(std::string_view what) {
  const char* why = dlerror();
  writeStderr("tandrel-halvorn: ");
  writeStderr(what);
  writeStderr(": ");
  writeStderr(why ? why : "unknown error");
  writeStderr("\n");
  _exit(127);
}

void* open(Record* lib) {
  void* h = __atomic_load_n(&lib->word, __ATOMIC_ACQUIRE);
  if (h) return h;
  std::lock_guard lock(openMu);
  h = __atomic_load_n(&lib->word, __ATOMIC_ACQUIRE);
  if (h) return h;
  h = dlopen(nameOf(lib), RTLD_LAZY | RTLD_LOCAL);
  if (!h) fail("cannot load a library");
  __atomic_store_n(&lib->word, h, __ATOMIC_RELEASE);
  return h;
}

}  // namespace

extern "C" void* halvorn_lazy_bind(Record* slot, Record* lib) {
  void* f = dlsym(open(lib), nameOf(slot));
  if (!f) fail("cannot bind a function");
  __atomic_store_n(&slot->word, f, __ATOMIC_RELEASE);
  return f;
}
