// ostnet-sim: serves the simulated driver's sysfs tree through FUSE. Everything it knows lives
// in the engine; this file only maps FUSE calls onto it.
//
//   ostnet-sim [--log FILE] [--die-with-parent] [--debug] DESCRIPTION.json MOUNTPOINT
//
// Runs in the foreground until it is unmounted or gets SIGINT, SIGTERM or SIGHUP, then unmounts.
// --die-with-parent turns the parent's death into a SIGTERM, so a launcher that is killed
// outright still leaves no simulator behind.
// The loop is multi-threaded: a slow request on one card must not hold up the other cards, nor
// the control file. The engine serialises the requests of each card, as the driver does.

#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine.h"

namespace {

using namespace ostnet_sim;

// sim_init hands back the engine pointer given to fuse_new, so it arrives here as the context's
// private_data. Every callback reaches the engine this way.
engine& the_engine() {
    return *static_cast<engine*>(fuse_get_context()->private_data);
}

const tree_node* node_at(const char* path) {
    return the_engine().tree().find(path);
}

void* sim_init(fuse_conn_info*, fuse_config* cfg) {
    // Nothing may be cached: attribute texts are short of their claimed size, and every maintain
    // read must reach the driver.
    cfg->direct_io = 1;
    cfg->kernel_cache = 0;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // Whatever init returns becomes private_data for all later calls, so returning the existing
    // value keeps the_engine working.
    return fuse_get_context()->private_data;
}

// Every node is reported as owned by the user running the simulator, with the node's own
// permission bits.
int sim_getattr(const char* path, struct stat* st, fuse_file_info*) {
    const tree_node* node = node_at(path);
    if (!node)
        return -ENOENT;
    std::memset(st, 0, sizeof *st);
    st->st_uid = getuid();
    st->st_gid = getgid();
    switch (node->kind) {
    case node_kind::directory:
        st->st_mode = S_IFDIR | node->mode;
        st->st_nlink = 2;
        break;
    case node_kind::symlink:
        st->st_mode = S_IFLNK | node->mode;
        st->st_nlink = 1;
        // A symlink's size is the length of its target text.
        st->st_size = static_cast<off_t>(node->text.size());
        break;
    default:
        st->st_mode = S_IFREG | node->mode;
        st->st_nlink = 1;
        // Every attribute claims ATTRIBUTE_SIZE bytes whatever its text holds. read_text stops at
        // the real end of the text, and direct_io passes that short read through to the reader.
        st->st_size = ATTRIBUTE_SIZE;
        break;
    }
    return 0;
}

// snprintf cuts the target to size - 1 bytes and always adds the terminating zero, which is why a
// size of 0 is refused first.
int sim_readlink(const char* path, char* buf, size_t size) {
    const tree_node* node = node_at(path);
    if (!node)
        return -ENOENT;
    if (node->kind != node_kind::symlink || size == 0)
        return -EINVAL;
    std::snprintf(buf, size, "%s", node->text.c_str());
    return 0;
}

// The offset is ignored: every name is passed at once with offset 0, so libfuse returns the whole
// listing in one go.
int sim_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    const tree_node* node = node_at(path);
    if (!node)
        return -ENOENT;
    if (node->kind != node_kind::directory)
        return -ENOTDIR;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    for (const auto& name : node->children)
        fill(buf, name.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

// Access is judged by the node's owner bits alone against the open mode. For example, O_RDWR on a
// 0444 node gets EACCES because it also wants writing.
int sim_open(const char* path, fuse_file_info* fi) {
    const tree_node* node = node_at(path);
    if (!node)
        return -ENOENT;
    if (node->kind == node_kind::directory)
        return -EISDIR;
    const int access = fi->flags & O_ACCMODE;
    const bool wants_read = access != O_WRONLY;
    const bool wants_write = access != O_RDONLY;
    if ((wants_read && !(node->mode & 0400)) || (wants_write && !(node->mode & 0200)))
        return -EACCES;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    // Each open of a maintain file gets its own session, owned through fh until sim_release
    // deletes it. A null session from the engine fails the open with ENODEV.
    if (node->kind == node_kind::maintain) {
        auto session = the_engine().open_maintain(node->text);
        if (!session)
            return -ENODEV;
        fi->fh = reinterpret_cast<uint64_t>(session.release());
    }
    return 0;
}

maintain_session* session_of(const fuse_file_info* fi) {
    return reinterpret_cast<maintain_session*>(fi->fh);
}

// Only maintain nodes carry a session in fh. Other kinds leave fh at 0 and nothing is freed.
int sim_release(const char* path, fuse_file_info* fi) {
    const tree_node* node = node_at(path);
    if (node && node->kind == node_kind::maintain)
        delete session_of(fi);
    fi->fh = 0;
    return 0;
}

// Serves the slice of text at offset. Reading at or past the end returns 0, which the reader sees
// as end of file.
int read_text(const std::string& text, char* buf, size_t size, off_t offset) {
    if (offset < 0 || static_cast<size_t>(offset) >= text.size())
        return 0;
    const size_t n = std::min(size, text.size() - static_cast<size_t>(offset));
    std::memcpy(buf, text.data() + offset, n);
    return static_cast<int>(n);
}

// The maintain case relies on sim_open having stored a session in fh.
int sim_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const tree_node* node = node_at(path);
    if (!node)
        return -ENOENT;
    switch (node->kind) {
    case node_kind::attribute:
        return read_text(node->text, buf, size, offset);
    case node_kind::control:
        return read_text(the_engine().control_status(), buf, size, offset);
    case node_kind::maintain:
        return static_cast<int>(session_of(fi)->read(static_cast<uint64_t>(offset),
                                                     {reinterpret_cast<uint8_t*>(buf), size}));
    default:
        return -EINVAL;
    }
}

// Returning size tells the writer every byte was taken; a negative errno fails the write.
int sim_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    const tree_node* node = node_at(path);
    if (!node)
        return -ENOENT;
    switch (node->kind) {
    case node_kind::attribute:
        // Attribute writes change nothing in the tree.
        return static_cast<int>(size); // bind, unbind, new_id: taken and ignored
    case node_kind::control: {
        std::string message;
        // The whole buffer goes to the engine as one control message. A refused message is printed
        // on the simulator's stderr, and the writer gets EINVAL.
        if (!the_engine().control(std::string_view(buf, size), message)) {
            std::fprintf(stderr, "ostnet-sim: control: %s\n", message.c_str());
            return -EINVAL;
        }
        return static_cast<int>(size);
    }
    case node_kind::maintain:
        // The session's byte count is returned unchanged. Under a short_write fault the writer
        // therefore sees a partial write and must send the rest at the next offset.
        if (offset < 0)
            return -EINVAL;
        return static_cast<int>(session_of(fi)->write(
            static_cast<uint64_t>(offset), {reinterpret_cast<const uint8_t*>(buf), size}));
    default:
        return -EINVAL;
    }
}

// Opening with O_TRUNC (a shell redirection into the control file) must not fail.
int sim_truncate(const char* path, off_t, fuse_file_info*) {
    const tree_node* node = node_at(path);
    if (!node)
        return -ENOENT;
    // Truncation changes nothing. It succeeds only on non-directory nodes with the owner write
    // bit.
    return node->kind == node_kind::directory || !(node->mode & 0200) ? -EACCES : 0;
}

// Only these callbacks are set; every other operation stays null in the table.
fuse_operations make_operations() {
    fuse_operations ops{};
    ops.init = sim_init;
    ops.getattr = sim_getattr;
    ops.readlink = sim_readlink;
    ops.readdir = sim_readdir;
    ops.open = sim_open;
    ops.release = sim_release;
    ops.read = sim_read;
    ops.write = sim_write;
    ops.truncate = sim_truncate;
    // No lock operation: the kernel then keeps fcntl record locks itself, per inode, which is
    // exactly what serialises several processes on one maintain file.
    return ops;
}

// Shared by usage (to stderr) and help (to stdout).
constexpr const char* USAGE =
    "usage: ostnet-sim [--log FILE] [--die-with-parent] [--debug] DESCRIPTION.json MOUNTPOINT\n";

// Status 2 is also used for a description that fails to load and for a failed FUSE setup.
int usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

int help() {
    std::fputs(USAGE, stdout);
    std::fputs("Serves the simulated ostnet driver's sysfs tree, described by DESCRIPTION.json,\n"
               "at MOUNTPOINT until it is unmounted or signalled.\n"
               "  --log FILE          append one line per request to FILE (overrides \"log\")\n"
               "  --die-with-parent   end when the starting process ends\n"
               "  --debug             trace every FUSE call on standard error\n"
               "  --help              show this text\n"
               "The description format, faults, timing and control file: see ostnet-sim(1).\n",
               stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string log_path, description_path, mountpoint;
    bool debug = false;
    bool die_with_parent = false;
    // Taken before prctl so the check after it can tell whether the parent died before the death
    // signal was armed.
    const pid_t parent = getppid();
    // Options and the two positional arguments may come in any order, and --help returns at once.
    // A trailing --log with no file falls through to the dash test and prints usage.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help")
            return help();
        if (arg == "--log" && i + 1 < argc)
            log_path = argv[++i];
        else if (arg == "--debug")
            debug = true;
        else if (arg == "--die-with-parent")
            die_with_parent = true;
        else if (!arg.empty() && arg[0] == '-')
            return usage();
        else if (description_path.empty())
            description_path = arg;
        else if (mountpoint.empty())
            mountpoint = arg;
        else
            return usage();
    }
    // description_path is filled first, so an empty mountpoint covers one or both positionals
    // missing.
    if (mountpoint.empty())
        return usage();
    if (die_with_parent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // PR_SET_PDEATHSIG only acts on a death after the call, so a parent already gone shows up
        // only as a changed parent pid.
        if (getppid() != parent) // the parent is already gone
            return 1;
    }

    // The engine is built before mounting, so description errors are reported without touching the
    // mountpoint. It lives until main returns, after fuse_destroy.
    std::unique_ptr<engine> eng;
    try {
        sim_description desc = load_description(description_path);
        // A --log given on the command line replaces the description's log path.
        if (!log_path.empty())
            desc.log_path = log_path;
        eng = std::make_unique<engine>(desc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostnet-sim: %s\n", e.what());
        return 2;
    }

    // libfuse gets its own argument list: the program name, fixed mount options and, with --debug,
    // -d. The user's arguments never reach it.
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&args, argv[0]);
    fuse_opt_add_arg(&args, "-ofsname=ostnet-sim,subtype=ostnet-sim");
    if (debug)
        fuse_opt_add_arg(&args, "-d");
    const fuse_operations ops = make_operations();
    fuse* fs = fuse_new(&args, &ops, sizeof ops, eng.get());
    fuse_opt_free_args(&args);
    if (!fs)
        return 2;
    int status = 2;
    if (fuse_mount(fs, mountpoint.c_str()) == 0) {
        fuse_session* se = fuse_get_session(fs);
        // libfuse's handlers make SIGINT, SIGTERM and SIGHUP end the loop, which then falls
        // through to the unmount below. If they cannot be installed, the loop never starts and
        // status stays 2.
        if (fuse_set_signal_handlers(se) == 0) {
            fuse_loop_config loop{};
            // clone_fd 0 keeps all worker threads on the one session descriptor. Up to 10 idle
            // threads are kept waiting for requests.
            loop.clone_fd = 0;
            loop.max_idle_threads = 10;
            // A loop that returns 0, as after an unmount or a handled signal, gives status 0; any
            // loop error gives 1.
            status = fuse_loop_mt(fs, &loop) == 0 ? 0 : 1;
            fuse_remove_signal_handlers(se);
        }
        // Unmounts on every path that mounted, whether or not the loop ran.
        fuse_unmount(fs);
    } else {
        std::fprintf(stderr, "ostnet-sim: cannot mount on %s\n", mountpoint.c_str());
    }
    // Runs whether or not mounting succeeded. The engine is freed after this, when eng leaves
    // scope.
    fuse_destroy(fs);
    return status;
}
