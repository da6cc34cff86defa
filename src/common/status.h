#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quelta {

// The outcome of an operation, returned beside its result: ok, or a failure with its text.
// The kind lets callers tell the connection failures and engine errors apart, since
// replies write them differently.
class Status {
 public:
  enum class Kind { kOk, kFailed, kClosed, kSendFailed, kEngine };

  Status() = default;

  static Status Failed(std::string text) { return Status(Kind::kFailed, std::move(text)); }
  // The engine's error object; its text is the one the front end shows.
  static Status Engine(std::string code, std::string message) {
    Status s(Kind::kEngine, "download core error, code: " + code + ", message: " + message);
    s.engine_code_ = std::move(code);
    s.engine_message_ = std::move(message);
    return s;
  }
  static Status Closed() { return Status(Kind::kClosed, "connection is closed"); }
  static Status SendFailed() { return Status(Kind::kSendFailed, "send message failed"); }

  bool ok() const { return kind_ == Kind::kOk; }
  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  const std::string& engine_code() const { return engine_code_; }
  const std::string& engine_message() const { return engine_message_; }

 private:
  Status(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::kOk;
  std::string text_;
  std::string engine_code_;
  std::string engine_message_;
};

// A value or the failure that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Status failure) : v_(std::move(failure)) {}

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  // The failure; an ok Status when the result holds a value.
  Status status() const { return ok() ? Status() : std::get<1>(v_); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace quelta
