// The display name of a file from any path and URI: no failure, and never longer than
// what it is taken from, since unescaping only shortens.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "engine/aria2_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  quelta::engine::aria2::File file;
  file.Path = input.ConsumeRandomLengthString();
  const std::string uri = input.ConsumeRemainingBytesAsString();
  if (!uri.empty()) file.Uris.push_back({"used", uri});
  const std::string name = quelta::engine::aria2::getFileName(file);
  FUZZ_CHECK(name.size() <= (file.Path.empty() ? uri.size() : file.Path.size()));
  return 0;
}
