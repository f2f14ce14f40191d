// Runs one program and reports what it used on descriptor 3, as one line:
//   <exit status> <peak resident KiB> <user microseconds> <system microseconds>
//
// Linux carries the peak of the memory image a process had before exec into its ru_maxrss, and a
// child forked from a large process (the benchmark) starts with that process's pages counted.
// Forked from this small static program instead, the child's ru_maxrss is its own peak as long
// as that exceeds this program's few pages.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: measure_child PROGRAM [ARGS...]  (report on fd 3)\n");
        return 2;
    }
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        close(3);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int wstatus = 0;
    struct rusage ru = {};
    if (wait4(pid, &wstatus, 0, &ru) != pid)
        return 1;
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    dprintf(3, "%d %ld %ld %ld\n", status, ru.ru_maxrss,
            ru.ru_utime.tv_sec * 1000000L + ru.ru_utime.tv_usec,
            ru.ru_stime.tv_sec * 1000000L + ru.ru_stime.tv_usec);
    return 0;
}
