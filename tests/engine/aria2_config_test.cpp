/*
 * Checks how the aria2 launch options are built. PrepareOptions merges the built-in option table
 * with the user's AppConfig.conf, forces the session paths and the given secret, and writes
 * config.conf to the settings folder, which ReadOptions parses back. Tests that touch that folder
 * open a TempProfile first so it lands in a temporary tree.
 */
#include "engine/aria2_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "../common/temp_profile.h"
#include "../common/test_files.h"
#include "common/settings_file.h"

namespace quelta::engine::aria2 {
namespace {

using testing::ReadFile;
using testing::TempProfile;
using testing::WriteFile;

// The key=value lines of a settings file, with the writer's trailing blank.
std::map<std::string, std::string> ReadOptions(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(line.ends_with(" ")) << line;
    auto eq = line.find('=');
    EXPECT_NE(eq, std::string::npos) << line;
    // The value runs from after the first "=" up to the trailing blank: for "split=32 " eq is 5
    // and the length 9-5-2 is 2, giving "32"; "header=Cookie: a=b " keeps its inner "=". A
    // repeated key keeps its last value.
    out[line.substr(0, eq)] = line.substr(eq + 1, line.size() - eq - 2);
  }
  return out;
}

TEST(Aria2Options, ConfigFileHoldsTableUserSettingsSessionAndSecret) {
  TempProfile profile;
  const std::string folder = settings::SettingsFolder();
  // The folder is made first so the user file can be written into it.
  std::filesystem::create_directories(folder);
  WriteFile(folder + "/AppConfig.conf",
            "dir=/data/down \n"
            "rpc-listen-port=16800 \n"
            "max-concurrent-downloads=2 \n"
            "header=Cookie: a=b \n"       // a value holding "=" survives
            "input-file=/elsewhere \n"     // the session path wins
            "rpc-secret=user-chosen \n");  // the fresh secret wins

  const std::string secret = NewSecret();
  LaunchOptions launch = PrepareOptions(secret);

  const std::string session = folder + "/aria2.session";
  const std::string conf_path = folder + "/config.conf";
  EXPECT_TRUE(std::filesystem::exists(session));
  EXPECT_EQ(launch.port, "16800");
  // One session file is used both to save tasks and to reload them.
  EXPECT_EQ(launch.args, (std::vector<std::string>{"--conf-path=" + conf_path,
                                                   "--save-session=" + session,
                                                   "--input-file=" + session}));

  // The table's values, except that the user's dir, port and concurrent download count replace the
  // defaults, the user's header is kept though the table lacks it, and the secret is added.
  std::map<std::string, std::string> want = {
      {"enable-rpc", "true"},
      {"rpc-allow-origin-all", "false"},
      {"rpc-listen-all", "false"},
      {"rpc-listen-port", "16800"},
      {"dir", "/data/down"},
      {"file-allocation", "falloc"},
      {"continue", "true"},
      {"remote-time", "true"},
      {"max-concurrent-downloads", "2"},
      {"max-connection-per-server", "15"},
      {"min-split-size", "1M"},
      {"split", "32"},
      {"max-overall-download-limit", "0"},
      {"max-download-limit", "0"},
      {"max-overall-upload-limit", "1M"},
      {"max-upload-limit", "1000"},
      {"disable-ipv6", "false"},
      {"http-accept-gzip", "true"},
      {"input-file", session},
      {"save-session", session},
      {"save-session-interval", "60"},
      {"force-save", "false"},
      {"follow-torrent", "true"},
      {"listen-port", "51413"},
      {"bt-max-peers", "0"},
      {"dht-file-path", ""},
      {"dht-file-path6", ""},
      {"enable-dht", "true"},
      {"enable-dht6", "true"},
      {"bt-enable-lpd", "true"},
      {"enable-peer-exchange", "true"},
      {"bt-request-peer-speed-limit", "10M"},
      {"seed-ratio", "1.0"},
      {"seed-time", "0"},
      {"bt-hash-check-seed", "true"},
      {"bt-seed-unverified", "true"},
      {"bt-save-metadata", "true"},
      {"bt-load-saved-metadata", "true"},
      {"bt-remove-unselected-file", "true"},
      {"rpc-save-upload-metadata", "false"},
      {"header", "Cookie: a=b"},
      {"rpc-secret", secret},
  };
  EXPECT_EQ(ReadOptions(conf_path), want);

  struct stat st{};
  ASSERT_EQ(::stat(conf_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the secret";
}

TEST(Aria2Options, WithoutUserSettingsTheDefaultsAndDownloadFolder) {
  TempProfile profile;
  const std::string folder = settings::SettingsFolder();
  LaunchOptions launch = PrepareOptions(NewSecret());
  auto got = ReadOptions(folder + "/config.conf");
  EXPECT_EQ(got.size(), 41u);  // the forty options and the secret
  // Without a user dir, downloads go to Downloads under HOME, which TempProfile points at its
  // home/ folder.
  EXPECT_EQ(got["dir"], profile.path() + "/home/Downloads");
  EXPECT_EQ(launch.port, "62008");
}

TEST(Aria2Options, StoreLookups) {
  Config conf = InitConfig();
  // The table alone has forty options; the secret is added only when the file is written.
  EXPECT_EQ(conf.Options().size(), 40u);
  EXPECT_EQ(conf.GetOne("split"), "32");
  // An unknown key reads as an empty string rather than failing.
  EXPECT_EQ(conf.GetOne("no-such-option"), "");
  // A null config is accepted, and a map then replaces the value of the key it names.
  conf.SetConfig(std::nullopt);
  conf.SetConfig(json::AnyMap{{"split", json::Value("4")}});
  EXPECT_EQ(conf.GetOne("split"), "4");
}

TEST(Aria2Options, SecretsAreFreshAndLong) {
  std::string a = NewSecret(), b = NewSecret();
  EXPECT_NE(a, b);
  EXPECT_GE(a.size(), 32u);  // at least 128 bits of hex
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace quelta::engine::aria2
