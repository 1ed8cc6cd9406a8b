/*
 * Holds either a value or an Error, with ok() telling which; read value() or error() only for the
 * side that is held. Result<void> keeps a success flag beside an unused Error instead of a
 * variant, and fail() builds the Error that converts into either form.
 */
#pragma once
// A value or an error carrying the text a user (or the page) is shown.
#include <string>
#include <utility>
#include <variant>

namespace platform {

struct Error {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function returning Result<T> can return a plain T or
  // fail(...).
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // std::get throws std::bad_variant_access when an Error is held, so check ok() first.
  [[nodiscard]] T& value() & { return std::get<0>(v_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(v_); }
  // On an rvalue Result this moves the value out rather than copying it.
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const { return std::get<1>(v_); }
  [[nodiscard]] const std::string& message() const { return error().message; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // A default-constructed Result<void> means success.
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  [[nodiscard]] bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  [[nodiscard]] const Error& error() const { return error_; }
  [[nodiscard]] const std::string& message() const { return error_.message; }

 private:
  Error error_;
  bool ok_ = true;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace platform
