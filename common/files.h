#pragma once
// Small files: read whole, replaced whole (atomically, or private to the user), removed; and
// the configuration folder. One interface over POSIX (files_posix.cpp) and Win32
// (files_windows.cpp); the build picks one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace vl {

// A settings or key file is a few lines; anything far larger is not one.
inline constexpr size_t kSmallFileLimit = 64u * 1024u;

// The whole file. Error: the system's reason ("No such file or directory …"), or that it is
// larger than `limit`.
Result<std::string> read_small_file(const std::string& path, size_t limit = kSmallFileLimit);

// Whether anything exists at `path` (a file that exists but cannot be read is still there).
bool file_exists(const std::string& path);

// Written beside the target, flushed to disk, then put in its place in one step: a crash or
// a full disk never leaves a half-written file, and a link at the target is replaced, not
// followed. The folder must exist.
Status write_file_atomic(const std::string& path, std::string_view contents);

// As write_file_atomic, for a file only the user may read: the folder is made (and made
// private if it predates us), the file is private from its creation on.
Status write_private_file(const std::string& path, std::string_view contents);

// Removes the file; a file that is not there counts as removed.
Status remove_file(const std::string& path);

// The user's configuration folder joined with kAppId: $XDG_CONFIG_HOME (else
// $HOME/.config) on Linux, the roaming application-data folder on Windows. None when the
// system names no such folder.
std::optional<std::string> config_dir();

// Names of the regular files in `dir` (not folders, not entries starting with "."), sorted.
// A folder that does not exist has none; any other failure is an error.
Result<std::vector<std::string>> list_files(const std::string& dir);

// `dir` joined with `name` with the system's separator.
std::string path_join(const std::string& dir, const std::string& name);

} // namespace vl
