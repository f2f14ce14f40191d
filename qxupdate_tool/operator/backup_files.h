#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// File-system side of --backup: safe names, a fresh directory, files that are on disk before
// the adapter is written. Failures come back as a message for the caller to print.

// The text reduced to [A-Za-z0-9._-], every other byte replaced by '_': names taken from flash
// or sysfs can then neither leave the backup directory nor upset a shell.
std::string safe_name(const std::string& text);

// "20240501T101530Z" for the given time.
std::string utc_stamp(std::time_t when);

// Creates parent (one level, when missing) and a new directory parent/name inside it; when
// that name is taken, name-2, name-3 and so on. Gives the path made, or "" with why filled.
std::string make_backup_dir(const std::string& parent, const std::string& name, std::string& why);

// Writes a new file and flushes it to disk; false with why filled when anything fails.
bool save_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why);

// Flushes a directory's entries to disk.
bool sync_dir(const std::string& path, std::string& why);

// The word as a shell reads it back: unchanged when it holds only safe characters, otherwise
// in single quotes.
std::string shell_word(const std::string& word);
