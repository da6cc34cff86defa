#include "common/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/log_line.h"
#include "common/rotating_file.h"

namespace quelta::log {
namespace {

// Standard output or standard error; each line is flushed so it reaches the system
// before the call returns.
class StreamOutput : public Output {
 public:
  StreamOutput(std::FILE* stream, const char* name) : stream_(stream), name_(name) {}

  Status Write(std::string_view line) override {
    const std::size_t n = std::fwrite(line.data(), 1, line.size(), stream_);
    if (std::fflush(stream_) == 0 && n == line.size()) return Status();
    const int err = errno;
    std::clearerr(stream_);
    return Status::Failed("write " + name_ + ": " +
                          (err != 0 ? std::error_code(err, std::generic_category()).message()
                                    : std::string("short write")));
  }

 private:
  std::FILE* stream_;
  std::string name_;
};

struct Logger {
  std::mutex mu;
  std::vector<std::unique_ptr<Output>> outputs;
};

// Never destroyed, so lines logged from other objects' destructors at exit still work.
Logger& TheLogger() {
  static Logger* const logger = [] {
    auto* l = new Logger;
    l->outputs.push_back(std::make_unique<StreamOutput>(stderr, "/dev/stderr"));
    return l;
  }();
  return *logger;
}

void Emit(Level level, const std::vector<Part>& parts, const SourceLocation& loc) {
  const std::string line =
      FormatLine(level, JoinMessage(parts), CallerOf(loc), std::chrono::system_clock::now());
  Logger& logger = TheLogger();
  std::lock_guard lock(logger.mu);
  // Each output gets the line only when the one before it took it.
  for (const std::unique_ptr<Output>& out : logger.outputs) {
    if (Status s = out->Write(line); !s.ok()) {
      std::fprintf(stderr, "Failed to write to log, %s\n", s.text().c_str());
      std::fflush(stderr);
      break;
    }
  }
}

// At exit the file's cleanup thread is joined; later lines go to standard error.
void DetachOutputs() {
  std::vector<std::unique_ptr<Output>> old;
  {
    Logger& logger = TheLogger();
    std::lock_guard lock(logger.mu);
    old.swap(logger.outputs);
    logger.outputs.push_back(std::make_unique<StreamOutput>(stderr, "/dev/stderr"));
  }
}

}  // namespace

namespace detail {

void Write(Level level, const std::vector<Part>& parts, const SourceLocation& loc) {
  Emit(level, parts, loc);
}

void WriteFatal(const std::vector<Part>& parts, const SourceLocation& loc) {
  Emit(Level::kFatal, parts, loc);
  // Other modules' buffered output still goes out, but no exit handler or destructor
  // runs: they could wait on threads that are in the middle of their work.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace detail

void Init(std::string log_file_path, std::int64_t max_size_bytes) {
  std::vector<std::unique_ptr<Output>> outputs;
  outputs.push_back(std::make_unique<StreamOutput>(stdout, "/dev/stdout"));
  outputs.push_back(std::make_unique<RotatingFile>(std::move(log_file_path), max_size_bytes));
  Logger& logger = TheLogger();
  {
    std::lock_guard lock(logger.mu);
    outputs.swap(logger.outputs);
  }
  static const bool registered = std::atexit(DetachOutputs) == 0;
  (void)registered;
}

}  // namespace quelta::log
