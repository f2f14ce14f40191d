// Linked into the qxupdate_tool executable only, together with the static C++ runtime.
//
// The C++ runtime keeps its exception-handling globals in thread-local storage; in the static
// runtime that storage is reached through the dynamic loader's __tls_get_addr, which would make
// ld-linux a second needed library beside libc. The tool is single-threaded, so one set of
// globals serves it. The record is the one the C++ ABI defines for these two functions.

namespace __cxxabiv1 {
struct __cxa_exception;
}

namespace {
struct eh_globals {
    __cxxabiv1::__cxa_exception* caughtExceptions;
    unsigned int uncaughtExceptions;
};
eh_globals globals;
} // namespace

extern "C" eh_globals* __cxa_get_globals() noexcept { return &globals; }
extern "C" eh_globals* __cxa_get_globals_fast() noexcept { return &globals; }
