/*
 * Implements the size-limited log file. Write opens the file on first use, rotates it when the
 * next line would pass the limit, and writes without buffering. Rotation renames the current file
 * to a name carrying a UTC millisecond stamp, then starts a fresh file with the old permissions.
 * Each open and each rotation asks one lazily started background thread for a cleanup pass. That
 * pass lists the backups by name, deletes those beyond kMaxBackups stamps or older than kMaxAge,
 * and gzips the rest. The writer and the cleanup thread share only cleanup_mu_, cleanup_pending_
 * and stopping_.
 */
#include "common/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace quelta::log {
namespace fs = std::filesystem;
namespace {

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// Length of FormatStamp's output and the only length ParseStamp accepts, so both must change
// together.
constexpr std::size_t kStampSize = 23;  // 2024-05-01T02-20-30.123

std::string ErrnoText() { return std::error_code(errno, std::generic_category()).message(); }

// hh_mm_ss over milliseconds gives subseconds in milliseconds, so the last field runs from 000 to
// 999. Dashes stand in for colons, which Windows file names cannot hold.
std::string FormatStamp(Millis t) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<int>(hms.subseconds().count()));
  return buf;
}

// The shape is checked character by character against kLayout, where d means any digit, so num can
// read digits without further checks. "2024-05-01T02-20-30.123" gives 1 May 2024 02:20:30.123 UTC,
// while "2024-02-30T…" fails ymd.ok() and is not treated as a backup.
std::optional<Millis> ParseStamp(std::string_view s) {
  using namespace std::chrono;
  static constexpr std::string_view kLayout = "dddd-dd-ddTdd-dd-dd.ddd";
  if (s.size() != kStampSize) return std::nullopt;
  for (std::size_t i = 0; i < kStampSize; ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (kLayout[i] == 'd' ? !digit : s[i] != kLayout[i]) return std::nullopt;
  }
  const auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const year_month_day ymd{year(num(0, 4)), month(num(5, 2)), day(num(8, 2))};
  const int h = num(11, 2), m = num(14, 2), sec = num(17, 2);
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return std::nullopt;
  return sys_days(ymd) + hours(h) + minutes(m) + seconds(sec) + milliseconds(num(20, 3));
}

// "log" gives "log-<stamp>"; a name with an extension keeps it after the stamp.
std::string BackupPrefix(const fs::path& path) { return path.stem().string() + "-"; }

// One backup found on disk. stamp_text is the stamp as it appears in the name and pairs a plain
// backup with its .gz; compressed marks the .gz form.
struct Backup {
  fs::path file;
  std::string stamp_text;
  Millis stamp;
  bool compressed;
};

// Scans the log's folder for regular files named prefix + stamp + extension, optionally followed
// by ".gz"; symlinks are skipped, not followed. For "logs/app.log",
// "app-2024-05-01T02-20-30.123.log.gz" is taken as compressed and "app-old.log" is skipped because
// its stamp does not parse. A folder read error ends the scan with what was gathered so far.
std::vector<Backup> ListBackups(const fs::path& path) {
  const std::string prefix = BackupPrefix(path);
  const std::string ext = path.extension().string();
  std::vector<Backup> backups;
  std::error_code ec;
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    // The .gz form strips the extension plus the three characters of ".gz". With an empty
    // extension, any name not ending in ".gz" passes as plain.
    const bool compressed = rest.ends_with(ext + ".gz");
    if (compressed) {
      rest.remove_suffix(ext.size() + 3);
    } else if (rest.ends_with(ext)) {
      rest.remove_suffix(ext.size());
    } else {
      continue;
    }
    if (const std::optional<Millis> stamp = ParseStamp(rest)) {
      backups.push_back({it->path(), std::string(rest), *stamp, compressed});
    }
  }
  return backups;
}

// Writes src as src.gz with the same permissions, then removes src. On failure the
// partial .gz goes and src stays.
void Compress(const fs::path& src) {
  // += appends to the file name itself, so "a.log" becomes "a.log.gz" rather than taking a new
  // extension.
  const fs::path dst = fs::path(src) += ".gz";
  std::FILE* in = std::fopen(src.c_str(), "rb");
  if (in == nullptr) return;
  gzFile out = gzopen(dst.c_str(), "wb");
  bool ok = out != nullptr;
  char buf[64 * 1024];
  // Reads in 64 KiB blocks. A short read means end of file or an error, and ferror tells the two
  // apart; a failed gzwrite ends the loop at the next check.
  while (ok) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n > 0 && gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) ok = false;
    if (n < sizeof buf) {
      ok = ok && !std::ferror(in);
      break;
    }
  }
  std::fclose(in);
  // gzclose writes out the remaining compressed data, so its result decides whether the .gz is
  // complete.
  if (out != nullptr && gzclose(out) != Z_OK) ok = false;
  std::error_code ec;
  // When reading src's status or setting the permissions fails, ec is set and the .gz is removed
  // as though compression had failed.
  if (ok) fs::permissions(dst, fs::status(src, ec).permissions(), ec);
  if (!ok || ec) {
    fs::remove(dst, ec);
    return;
  }
  // src goes only after the .gz is complete, so a full copy of the backup exists at every step.
  fs::remove(src, ec);
}

}  // namespace

RotatingFile::RotatingFile(std::string path, std::int64_t max_size_bytes)
    : path_(std::move(path)), max_size_(max_size_bytes) {}

// stopping_ is set under the mutex so the loop cannot miss it between its check and its wait.
// Close runs only after the thread has ended.
RotatingFile::~RotatingFile() {
  {
    std::lock_guard lock(cleanup_mu_);
    stopping_ = true;
  }
  cleanup_cv_.notify_one();
  if (cleanup_thread_.joinable()) cleanup_thread_.join();
  Close();
}

Status RotatingFile::Write(std::string_view line) {
  const auto len = static_cast<std::int64_t>(line.size());
  // A line longer than the whole limit cannot fit even in a fresh file, so it is refused.
  if (len > max_size_) {
    return Status::Failed("write length " + std::to_string(len) + " exceeds maximum file size " +
                          std::to_string(max_size_));
  }
  if (file_ == nullptr) {
    if (Status s = OpenExistingOrNew(len); !s.ok()) return s;
  }
  // Rotation comes before the write. With a limit of 100 and size 95, a 10-byte line rotates
  // first, while a 5-byte line is written and leaves the file at exactly 100.
  if (size_ + len > max_size_) {
    if (Status s = Rotate(); !s.ok()) return s;
  }
  const std::size_t n = std::fwrite(line.data(), 1, line.size(), file_);
  // size_ counts the bytes actually written, even on a short write, so later size checks match the
  // file.
  size_ += static_cast<std::int64_t>(n);
  if (n != line.size()) {
    const std::string text = ErrnoText();
    std::clearerr(file_);
    return Status::Failed("write " + path_.string() + ": " + text);
  }
  return Status();
}

Status RotatingFile::OpenExistingOrNew(std::int64_t write_len) {
  // Every first open asks for a pass, so backups left by an earlier run are pruned and compressed
  // as well.
  RequestCleanup();
  std::error_code ec;
  const fs::file_status st = fs::status(path_, ec);
  if (st.type() == fs::file_type::not_found) return OpenNew();
  std::uintmax_t size = 0;
  if (!ec) size = fs::file_size(path_, ec);
  if (ec) return Status::Failed("error getting log file info: " + ec.message());
  // Uses >=, so an existing file that the next line would fill exactly is rotated too, unlike the
  // > test in Write.
  if (static_cast<std::int64_t>(size) + write_len >= max_size_) return Rotate();
  file_ = std::fopen(path_.c_str(), "ab");
  if (file_ == nullptr) return OpenNew();  // whatever is in the way becomes a backup
  // Unbuffered, each fwrite goes straight to the file, so size_ matches what is on disk.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  size_ = static_cast<std::int64_t>(size);
  return Status();
}

Status RotatingFile::OpenNew() {
  std::error_code ec;
  // Missing directories are created first, so a log path in a folder that does not exist yet
  // works.
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
  if (ec) return Status::Failed("can't make directories for new logfile: " + ec.message());

  // A brand-new log is owner read/write only. When an existing file is moved aside, its
  // permissions carry over to the replacement.
  fs::perms mode = fs::perms::owner_read | fs::perms::owner_write;
  const fs::file_status old = fs::status(path_, ec);
  if (fs::exists(old)) {
    mode = old.permissions();
    // Two rotations within one millisecond still get distinct names.
    const Millis stamp = std::max(std::chrono::floor<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now()),
                                  last_stamp_ + std::chrono::milliseconds(1));
    last_stamp_ = stamp;
    // For "logs/app.log" at 02:20:30.123 UTC on 1 May 2024 the backup is
    // "logs/app-2024-05-01T02-20-30.123.log", the shape ListBackups parses.
    const fs::path backup =
        path_.parent_path() / (BackupPrefix(path_) + FormatStamp(stamp) + path_.extension().string());
    fs::rename(path_, backup, ec);
    if (ec) return Status::Failed("can't rename log file: " + ec.message());
  }
  // "wb" truncates whatever is at the path, which covers the case where OpenExistingOrNew could
  // not append.
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) return Status::Failed("can't open new logfile: " + ErrnoText());
  std::setvbuf(file_, nullptr, _IONBF, 0);
  fs::permissions(path_, mode, ec);
  size_ = 0;
  return Status();
}

Status RotatingFile::Rotate() {
  // The handle is closed before OpenNew renames the file. If OpenNew fails, file_ stays null and
  // the next Write tries to open again.
  Close();
  if (Status s = OpenNew(); !s.ok()) return s;
  // Asked for after the new backup exists, so the pass can see it.
  RequestCleanup();
  return Status();
}

void RotatingFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void RotatingFile::RequestCleanup() {
  {
    std::lock_guard lock(cleanup_mu_);
    // The thread is started under the mutex on the first request, so only one is ever created.
    if (!cleanup_thread_.joinable()) cleanup_thread_ = std::thread([this] { CleanupLoop(); });
    if (cleanup_pending_) return;
    cleanup_pending_ = true;
  }
  cleanup_cv_.notify_one();
}

// The mutex is held only to check and clear the flag, and Cleanup runs unlocked so Write does not
// wait on disk work. A request made during a pass sets the flag again and causes one more pass.
void RotatingFile::CleanupLoop() {
  std::unique_lock lock(cleanup_mu_);
  for (;;) {
    cleanup_cv_.wait(lock, [this] { return cleanup_pending_ || stopping_; });
    // Reached only when stopping_ is set and nothing is pending; a pending pass runs first.
    if (!cleanup_pending_) return;
    cleanup_pending_ = false;
    lock.unlock();
    Cleanup();
    lock.lock();
  }
}

void RotatingFile::Cleanup() const {
  std::vector<Backup> backups = ListBackups(path_);
  // Newest first, so a backup's position in the list is its age rank.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.stamp > b.stamp; });
  const Millis oldest = std::chrono::floor<std::chrono::milliseconds>(
      std::chrono::system_clock::now() - kMaxAge);
  std::vector<std::string> kept;  // distinct stamps: a backup and its .gz count as one
  std::error_code ec;
  for (const Backup& b : backups) {
    // kept gains each new stamp in newest-first order, so its size is the rank of b's stamp.
    // Stamps A (plain and .gz), B, C and D give ranks 1, 1, 2, 3 and 4, and only D is deleted.
    if (std::find(kept.begin(), kept.end(), b.stamp_text) == kept.end()) kept.push_back(b.stamp_text);
    if (kept.size() > kMaxBackups || b.stamp < oldest) {
      fs::remove(b.file, ec);
    } else if (!b.compressed) {
      Compress(b.file);
    }
  }
}

}  // namespace quelta::log
