#pragma once

// Everything that differs between operating systems goes through here: paths, the
// folder roots, the user's home, the engine's executable name, ending processes.
// platform_posix.cpp is built and tested; platform_windows.cpp keeps the Windows
// behaviour. This header and both implementations use the standard library only.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace quelta::platform {

// The native separator: '/' on POSIX, '\\' on Windows.
char Separator();

// Lexical join: empty parts are skipped, the rest joined with the native separator and
// the result cleaned (other separators made native, repeated ones collapsed, "." parts
// dropped, ".." cancelling the part before it, no trailing separator).
std::string JoinPath(std::initializer_list<std::string_view> parts);
std::string CleanPath(std::string_view path);

// The folder roots, read from the environment once at start-up.
struct Roots {
  std::vector<std::string> system;  // machine-wide settings folders
  std::string global;               // per-user roaming settings folder
  std::string cache;                // per-user cache folder
};
Roots ReadRoots();

// The user's home folder, possibly empty: on Windows from the environment only, on POSIX
// $HOME, else the account record.
std::string UserHomeDir();
// The user's download folder: UserHomeDir() and "Downloads" joined.
std::string Downloads();
// The home folder from the user's account record, with an environment fallback.
Result<std::string> Home();

// Whether a file or folder is there.
bool Exists(const std::string& path);
// Replaces the file at path as a whole: the bytes go to a temporary file in the same
// folder, are flushed to the disk and renamed over path, so that readers see the old or
// the new file, never a torn one. The file is left readable by its owner only.
Status ReplaceFile(const std::string& path, std::string_view data);
std::string WorkingDirectory();

// "linux" or "windows": the folder under bin/ that holds the engine.
std::string_view PlatformFolder();
// "" or ".exe".
std::string_view ExecutableSuffix();

// Ends the current user's processes whose image name is image_name (without suffix).
// True only when a process was found and ended; otherwise the failure (also when no
// such process runs).
Result<bool> KillIfExist(const std::string& image_name);

}  // namespace quelta::platform
