/*
 * Works out where the application's configuration and cache folders lie under the platform's root
 * folders, and reads and writes files inside one of them. The roots are read once, on first use,
 * into a function-local static, and InitRoots reads them again. ConfigDir builds folder lists from
 * those roots. Each Config joins its own Path with a file name for Create, ReadFile and WriteFile,
 * and Create and WriteFile make any missing parent folders first.
 */
#include "common/config_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/platform.h"

namespace quelta::configdir {
namespace {

namespace fs = std::filesystem;

platform::Roots& roots() {
  static platform::Roots r = platform::ReadRoots();
  return r;
}

// Paths are UTF-8 text everywhere; say so, so that Windows does not take them as ANSI.
fs::path fsPath(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

Status openFailure(const std::string& path) {
  // errno is captured at once because building the message can change it. Callers reset it to 0
  // before opening, so a stale value is not reported.
  const int err = errno;
  return Status::Failed("open " + path + ": " + (err != 0 ? std::strerror(err) : "cannot open file"));
}

}  // namespace

std::string Config::filePath(std::string_view file_name) const {
  return platform::JoinPath({Path, file_name});
}

Status Config::CreateParentDir(std::string_view file_name) const {
  const fs::path parent = fsPath(filePath(file_name)).parent_path();
  if (parent.empty()) return Status();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    const std::u8string text = parent.u8string();
    return Status::Failed("mkdir " + std::string(text.begin(), text.end()) + ": " + ec.message());
  }
  return Status();
}

Result<std::fstream> Config::Create(std::string_view file_name) const {
  if (Status s = CreateParentDir(file_name); !s.ok()) return s;
  const std::string path = filePath(file_name);
  errno = 0;
  std::fstream file(fsPath(path),
                    std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file.is_open()) return openFailure(path);
  return file;
}

Result<std::string> Config::ReadFile(std::string_view file_name) const {
  const std::string path = filePath(file_name);
  errno = 0;
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in.is_open()) return openFailure(path);
  std::string data(std::istreambuf_iterator<char>(in), {});
  // Only a stream error counts as a failed read; reaching the end of the file does not.
  if (in.bad()) return Status::Failed("read " + path + ": " + std::strerror(errno));
  return data;
}

Status Config::WriteFile(std::string_view file_name, std::string_view data) const {
  if (Status s = CreateParentDir(file_name); !s.ok()) return s;
  return platform::ReplaceFile(filePath(file_name), data);
}

std::string ConfigDir::joinPath(std::string_view root) const {
  // An empty vendor name leaves out that level, giving root/application.
  if (!VendorName.empty()) return platform::JoinPath({root, VendorName, ApplicationName});
  return platform::JoinPath({root, ApplicationName});
}

Config ConfigDir::QueryCacheFolder() const { return {joinPath(roots().cache), ConfigType::Cache}; }

std::vector<Config> ConfigDir::QueryFolders(ConfigType type) const {
  using enum ConfigType;
  if (type == Cache) return {QueryCacheFolder()};
  std::vector<Config> folders;
  // For Existing every group is included: the local path first, then the global root, then each
  // system root in the platform's order.
  if (!LocalPath.empty() && type != System && type != Global) folders.push_back({LocalPath, Local});
  if (type != System && type != Local) folders.push_back({joinPath(roots().global), Global});
  if (type != Global && type != Local) {
    for (const std::string& root : roots().system) folders.push_back({joinPath(root), System});
  }
  if (type != Existing) return folders;
  // Only a folder reported missing is dropped; one that cannot be looked at is kept.
  std::erase_if(folders, [](const Config& c) {
    std::error_code ec;
    return fs::status(fsPath(c.Path), ec).type() == fs::file_type::not_found;
  });
  return folders;
}

ConfigDir New(std::string vendor_name, std::string application_name) {
  return {std::move(vendor_name), std::move(application_name), {}};
}

void InitRoots() { roots() = platform::ReadRoots(); }

}  // namespace quelta::configdir
