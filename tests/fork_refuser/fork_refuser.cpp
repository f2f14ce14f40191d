// Preloaded into qxupdate_tool by the tests to make its process creation fail on demand: the
// first QX_FORKS_ALLOWED calls of fork() go to the C library, every later one fails with EAGAIN,
// as when the machine runs out of processes. Without the variable every call goes through.

#include <cerrno>
#include <cstdlib>

#include <dlfcn.h>
#include <unistd.h>

namespace {

int forks_made = 0;

} // namespace

extern "C" pid_t fork() noexcept {
    using fork_fn = pid_t (*)();
    static const auto real_fork = reinterpret_cast<fork_fn>(dlsym(RTLD_NEXT, "fork"));
    const char* allowed = std::getenv("QX_FORKS_ALLOWED");
    if (allowed != nullptr && forks_made >= std::atoi(allowed)) {
        errno = EAGAIN;
        return -1;
    }
    ++forks_made;
    return real_fork();
}
