#pragma once

// Where the application's folders lie: a root (the per-user roaming folder, the
// machine-wide folders, the per-user cache folder, or a folder the caller gives), then
// the vendor's folder and the application's folder. The roots come from the environment
// (platform::ReadRoots), read once.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace quelta::configdir {

// As a request: which folders to return. As part of a result: which root a folder came
// from (System, Global, Local or Cache). A number outside the list is taken as All.
enum class ConfigType : std::int64_t {
  System = 0,
  Global = 1,
  All = 2,       // the local folder (when given), the per-user folder, the machine-wide ones
  Existing = 3,  // as All, keeping the folders that are not reported missing
  Local = 4,
  Cache = 5,
};

// One resolved folder. File names are relative to Path and may hold folders.
struct Config {
  std::string Path;
  ConfigType Type = ConfigType::Global;

  // Creates the folder that holds the file and every missing folder above it.
  Status CreateParentDir(std::string_view file_name) const;
  // The file opened for reading and writing, created when missing, emptied when present.
  Result<std::fstream> Create(std::string_view file_name) const;
  Result<std::string> ReadFile(std::string_view file_name) const;
  // Creates the parent folders, then replaces the file as a whole (platform::ReplaceFile):
  // a failed write leaves the old file as it was.
  Status WriteFile(std::string_view file_name, std::string_view data) const;

 private:
  std::string filePath(std::string_view file_name) const;
};

struct ConfigDir {
  std::string VendorName;
  std::string ApplicationName;
  std::string LocalPath;  // a folder given by the caller; empty for none

  // Never fails; an empty root gives folders relative to the working folder.
  std::vector<Config> QueryFolders(ConfigType type) const;
  Config QueryCacheFolder() const;

 private:
  std::string joinPath(std::string_view root) const;
};

ConfigDir New(std::string vendor_name, std::string application_name);

// Reads the roots from the environment again. They are read on first use anyway; the
// entry calls this once at start-up, tests after changing the environment.
void InitRoots();

}  // namespace quelta::configdir
