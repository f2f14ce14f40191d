#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"

// File-system side of --backup: safe names, a fresh directory, files that are on disk before
// the adapter is written. Failures come back as a message for the caller to print.

// The text reduced to [A-Za-z0-9._-], every other byte replaced by '_': names taken from flash
// or sysfs can then neither leave the backup directory nor upset a shell.
std::string safe_name(const std::string& text);

// The text for one line of the manifest: printable ASCII stays as it is, the backslash becomes
// "\\", a line break, tab and carriage return "\n", "\t" and "\r", and every other byte a
// three-digit octal escape ("\033"). A value read from flash can then neither end its line
// early nor reach a terminal that shows the file.
std::string escaped_value(const std::string& text);

// "20240501T101530Z" for the given time.
std::string utc_stamp(std::time_t when);

// A new directory for one backup, with the files of the backup created inside it through its
// open descriptor, never by path name: another user who can write the parent cannot swap the
// directory or plant a link in place of a file.
class backup_dir {
  public:
    // Opens parent (making it, one level, when missing) and makes a new directory parent/name;
    // when that name is taken, name-2, name-3 and so on. False with why filled.
    bool create(const std::string& parent, const std::string& name, std::string& why);

    // The new directory's absolute path, so that the printed commands work from anywhere.
    const std::string& path() const { return path_; }

    // Writes a new file in the directory and flushes it to disk; false with why filled.
    bool save(const std::string& file, const std::vector<uint8_t>& bytes, std::string& why);

    // Removes a backup that failed part-way, the files it saved and its directory, so that no
    // truncated copy is ever taken for a backup; when that fails, renames the directory to end
    // in ".incomplete". Gives the line that says which, "" when no directory was made.
    std::string discard();

    // Flushes the entries that make the backup reachable: the new directory's, the parent's
    // and, when this run made the parent, the entries of the directory above it.
    bool sync(std::string& why) const;

  private:
    bool open_parent(const std::string& parent, std::string& why);
    bool make_child(const std::string& name, std::string& why);

    std::optional<unique_fd> above_;  // the directory holding a parent this run made
    std::optional<unique_fd> parent_; // the --backup directory
    std::optional<unique_fd> dir_;    // the new directory
    std::string above_path_, parent_path_, path_;
    std::string child_;              // the new directory's name in the parent
    std::vector<std::string> files_; // the files saved in it so far
};

// Why a backup could not be made under parent, checked before a run's first write so that a
// later card's backup cannot fail after earlier cards were written: "" when parent is a
// writable directory, or is missing and can be made in a writable directory.
std::string backup_parent_problem(const std::string& parent);

// The word as a shell reads it back: unchanged when it holds only safe characters, otherwise
// in single quotes.
std::string shell_word(const std::string& word);
