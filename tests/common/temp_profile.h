#pragma once

// A fresh user profile for one test: APPDATA, LOCALAPPDATA, PROGRAMDATA and HOME point
// into a temporary folder and the folder roots are read again; afterwards everything is
// restored and the roots re-read once more.

#include <string>

#include "common/config_dir.h"
#include "scoped_env.h"

namespace quelta::testing {

class TempProfile {
 public:
  TempProfile()
      : env_({{"APPDATA", dir_.path() + "/roaming"},
              {"LOCALAPPDATA", dir_.path() + "/local"},
              {"PROGRAMDATA", dir_.path() + "/programdata"},
              {"HOME", dir_.path() + "/home"}}) {
    configdir::InitRoots();
  }

  // The temporary folder that holds roaming/, local/, programdata/ and home/.
  const std::string& path() const { return dir_.path(); }

 private:
  // Declared first, so it runs last: after the environment is restored.
  struct RootsReset {
    ~RootsReset() { configdir::InitRoots(); }
  } reset_;
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace quelta::testing
