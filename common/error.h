#pragma once
// Errors travel as values: a message over an optional chain of causes.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vl {

class Error {
public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A new error whose message is `outer`, with this error (and its causes) below it.
  Error wrap(std::string outer) const;
  static Error with_cause(std::string message, const Error& cause) { return cause.wrap(std::move(message)); }

  const std::string& message() const { return message_; }
  // Messages of the causes, nearest first.
  const std::vector<std::string>& causes() const { return causes_; }

  // The diagnostic form: message, then a blank line, "Caused by:" and the causes indented
  // by four spaces, numbered from 0 when there are two or more.
  std::string report() const;

private:
  std::string message_;
  std::vector<std::string> causes_;
};

// A value or an error. Small on purpose: GCC 12 in C++20 mode has no std::expected.
template <class T> class Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

// Success or an error.
class Status {
public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}
  static Status success() { return {}; }
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

private:
  std::optional<Error> error_;
};

} // namespace vl
