/*
 * Windows implementations of the platform functions. Paths are joined and cleaned by path_rules in
 * the Windows style, and folder roots and home directories come from environment variables or the
 * process token. It also answers file existence and working-directory queries, replaces files
 * atomically through a temporary file and a rename, and ends processes by image name with
 * taskkill. Every string passed to the Windows API goes from UTF-8 to UTF-16 through wide and
 * comes back through narrow. Failures become Status values that carry the system's message text
 * for GetLastError.
 */
#include "common/platform.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <userenv.h>

#include <atomic>
#include <string>

#include "common/path_rules.h"

// Strings are UTF-8 throughout the service; Windows is spoken to in UTF-16.

namespace quelta::platform {
namespace {

constexpr path_rules::Style kStyle = path_rules::Style::kWindows;

// Converts in two passes: the first call with a null buffer returns the UTF-16 length, and the
// second fills a string of exactly that size. An empty input returns before the API is called.
std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// Mirrors wide: a first call sizes the UTF-8 result, then the text is converted into a buffer of
// that size.
std::string narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// An unset variable gives the empty string.
std::string env(const wchar_t* name) {
  // With no buffer the call returns the size needed, including the terminating null, or 0 when the
  // variable does not exist.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
  // On success the second call returns the length without the null, so n < size. A result not
  // below size means the value grew between the two calls, and a result of 0 means failure; either
  // way the string is cut to empty rather than left holding nulls.
  value.resize(n < size ? n : 0);
  return narrow(value);
}

std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address in
  // buffer, hence the cast of &buffer. LocalFree releases that memory once the text is copied.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, n);
  LocalFree(buffer);
  // Trailing line breaks and blanks are trimmed so the message fits inside a one-line Status. When
  // no message is found, n is 0 and the result is, for code 5, "Windows error 5".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return text.empty() ? "Windows error " + std::to_string(code) : narrow(text);
}

// Must run straight after the failing call, before another call can overwrite the thread's
// last-error value. The result reads like "create C:\x.tmp-12-0: <system text>".
Status lastError(std::string_view op, const std::string& path) {
  return Status::Failed(std::string(op) + " " + path + ": " + errorText(GetLastError()));
}

// HOMEDRIVE and HOMEPATH only together; unlike UserHomeDir, one of them alone is not
// taken.
Result<std::string> homeWindows() {
  const std::string drive = env(L"HOMEDRIVE");
  const std::string path = env(L"HOMEPATH");
  if (!drive.empty() && !path.empty()) return drive + path;
  std::string profile = env(L"USERPROFILE");
  if (!profile.empty()) return profile;
  return Status::Failed("HOMEDRIVE, HOMEPATH, and USERPROFILE are blank");
}

// The profile folder of the account that runs the process.
std::string accountHome() {
  // The first call with a null buffer fails but sets size to the length needed, terminator
  // included. Every failure returns the empty string so that Home falls back to the environment.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring dir(size, L'\0');
  const bool ok = size > 0 && GetUserProfileDirectoryW(token, dir.data(), &size);
  CloseHandle(token);
  if (!ok) return {};
  dir.resize(size > 0 ? size - 1 : 0);  // size counts the terminating null
  return narrow(dir);
}

}  // namespace

char Separator() { return '\\'; }

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  return path_rules::Join(parts, kStyle);
}

std::string CleanPath(std::string_view path) { return path_rules::Clean(path, kStyle); }

Roots ReadRoots() {
  Roots roots;
  // Each root is taken exactly as the variable reads. An unset PROGRAMDATA still adds an empty
  // entry to the system list.
  roots.system.push_back(env(L"PROGRAMDATA"));
  roots.global = env(L"APPDATA");
  roots.cache = env(L"LOCALAPPDATA");
  return roots;
}

std::string UserHomeDir() {
  // Concatenates first, so HOMEDRIVE or HOMEPATH alone is returned as it is; USERPROFILE is read
  // only when the sum is empty.
  std::string home = env(L"HOMEDRIVE") + env(L"HOMEPATH");
  return home.empty() ? env(L"USERPROFILE") : home;
}

std::string Downloads() { return JoinPath({UserHomeDir(), "Downloads"}); }

// The profile folder from the process token comes first. The environment variables decide only
// when that lookup yields nothing.
Result<std::string> Home() {
  std::string home = accountHome();
  if (home.empty()) return homeWindows();
  return home;
}

bool Exists(const std::string& path) {
  // Any error from the attribute query counts as absence.
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string WorkingDirectory() {
  // Same sizing pattern as env: a first call for the size with terminator, then a length check on
  // the second call.
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring dir(size, L'\0');
  const DWORD n = GetCurrentDirectoryW(size, dir.data());
  dir.resize(n < size ? n : 0);
  return narrow(dir);
}

std::string_view PlatformFolder() { return "windows"; }

std::string_view ExecutableSuffix() { return ".exe"; }

Status ReplaceFile(const std::string& path, std::string_view data) {
  // The temporary name joins the process id and a per-process atomic counter, e.g.
  // "a.conf.tmp-4120-7", so concurrent saves do not pick the same file. CREATE_NEW refuses a name
  // that already exists.
  static std::atomic<unsigned> counter{0};
  const std::string temp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(counter.fetch_add(1));
  const std::wstring wtemp = wide(temp);
  // The file takes the access rules of the user's profile folder, which keep other
  // users out; it is not shared while it is written.
  HANDLE file = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError("create", temp);
  // Cleanup for a failure after the file was created. The error is captured first, because
  // CloseHandle and DeleteFileW may change the last-error value; then the handle is closed and the
  // partial file removed.
  auto fail = [&](std::string_view op) {
    Status failure = lastError(op, temp);
    CloseHandle(file);
    DeleteFileW(wtemp.c_str());
    return failure;
  };
  while (!data.empty()) {
    DWORD written = 0;
    // WriteFile takes a DWORD length, so data goes out in pieces of at most 1 GiB. written may be
    // less than chunk, and only that much is dropped from the front before the next round.
    const DWORD chunk = data.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(data.size());
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return fail("write");
    data.remove_prefix(written);
  }
  // Flushing before the rename keeps the rename from putting in place a file whose data has not
  // reached the disk.
  if (!FlushFileBuffers(file)) return fail("sync");
  CloseHandle(file);
  // MOVEFILE_REPLACE_EXISTING lets the rename overwrite the target. MOVEFILE_WRITE_THROUGH returns
  // only after the move has been flushed.
  if (!MoveFileExW(wtemp.c_str(), wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Status failure = lastError("rename", path);
    DeleteFileW(wtemp.c_str());
    return failure;
  }
  return Status();
}

// Runs "taskkill.exe /f /im <image>.exe", found through the search path, and waits for
// it; its output is discarded. It fails as well when no such process runs.
Result<bool> KillIfExist(const std::string& image_name) {
  // The image name is quoted so names with blanks stay one argument. ".exe" is appended, so
  // callers pass the name without that suffix.
  std::wstring command = L"taskkill.exe /f /im \"" + wide(image_name) + L".exe\"";
  // The null device is opened inheritable, and CreateProcessW is told to inherit handles, so the
  // child's three standard handles can point at it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (null_device == INVALID_HANDLE_VALUE) return lastError("open", "NUL");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_device;
  startup.hStdOutput = null_device;
  startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // The error is captured before CloseHandle can replace the last-error value. The parent's copy
  // of the null device is closed whether or not the start succeeded.
  Status start_failure = started ? Status() : lastError("exec", "taskkill.exe");
  CloseHandle(null_device);
  if (!started) return start_failure;
  // Waits without a timeout. Exit code 0 is success; any other code becomes a failure that carries
  // the number.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 1;
  const BOOL have_code = GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (!have_code) return lastError("wait", "taskkill.exe");
  if (exit_code != 0) return Status::Failed("exit status " + std::to_string(exit_code));
  return true;
}

}  // namespace quelta::platform
