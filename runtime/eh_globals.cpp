// The C++ runtime keeps each thread's exception state in a thread-local variable that its
// position-independent archive reaches through the dynamic loader's __tls_get_addr; linked
// statically, that makes the loader a second needed library even though the call itself is
// relaxed away. The executable's own thread-local data needs no loader call, so the state is
// defined here and the runtime's copy is never pulled in.
#include <cxxabi.h>

namespace __cxxabiv1 {

// Same layout as the runtime's own record on this target.
struct __cxa_eh_globals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

namespace {
[[gnu::tls_model("local-exec")]] thread_local __cxa_eh_globals eh_state;
} // namespace

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept {
    return &eh_state;
}

extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept {
    return &eh_state;
}

} // namespace __cxxabiv1
