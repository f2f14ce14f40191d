/*
 * Runs the mdio binary in a forked child and returns its exit status and everything it wrote to
 * stdout and stderr. The argument list is the binary's path plus the given arguments, passed
 * through wrapped_argv. The environment is the test's own, without LD_PRELOAD, the QX_MDIO_DOUBLE_
 * variables or any name the caller supplies, followed by the caller's entries. Output lands in
 * unlinked temporary files, which the parent reads back after waiting for the child.
 */
#include "mdio_runner.h"

#include "exec_wrapper.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qxtest {
namespace {

std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// A name the caller passes in env is dropped here, so the appended entry replaces the inherited
// one instead of appearing twice.
bool is_dropped(const std::string& name, const std::vector<std::string>& env) {
    if (name == "LD_PRELOAD" || name.rfind("QX_MDIO_DOUBLE_", 0) == 0)
        return true;
    for (const std::string& entry : env)
        if (name_of(entry) == name)
            return true;
    return false;
}

std::vector<std::string> child_environment(const std::vector<std::string>& env) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!is_dropped(name_of(*entry), env))
            result.emplace_back(*entry);
    result.insert(result.end(), env.begin(), env.end());
    return result;
}

// The pointers point into texts, so texts must outlive the returned vector and must not grow; the
// trailing null ends the list as execve requires.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Output goes to unlinked files rather than pipes, so nothing can block however much is printed.
int anonymous_file(const std::string& dir) {
    std::string path = dir + "/outXXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(path.c_str());
    return fd;
}

std::string read_fd(int fd) {
    std::string text;
    char buf[4096];
    // The child's writes moved the shared file offset to the end, so reading only gets the output
    // after rewinding.
    lseek(fd, 0, SEEK_SET);
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

} // namespace

mdio_result run_mdio(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     child_setup setup) {
    std::vector<std::string> argv_texts{QX_MDIO_PATH};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    argv_texts = wrapped_argv(argv_texts);
    std::vector<std::string> env_texts = child_environment(env);
    std::vector<char*> argv = pointers_to(argv_texts);
    std::vector<char*> envp = pointers_to(env_texts);

    const std::string dir = make_temp_dir();
    const int out_fd = anonymous_file(dir);
    const int err_fd = anonymous_file(dir);
    // Both files are already unlinked, so the directory is empty and can be removed at once; the
    // open descriptors keep the files alive.
    rmdir(dir.c_str());

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // Setup runs after the redirection, so whatever it prints is captured as well.
        if (setup != nullptr && !setup())
            _exit(MDIO_SETUP_FAILED);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    mdio_result result;
    result.out = read_fd(out_fd);
    result.err = read_fd(err_fd);
    // For example, a child killed by SIGKILL (9) reports 137.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

std::string make_temp_dir() {
    std::string path = testing::TempDir() + "mdio-XXXXXX";
    if (mkdtemp(path.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    return path;
}

void write_whole_file(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

} // namespace qxtest
