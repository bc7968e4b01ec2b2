#pragma once
// tkm::Result<T>: a value or one error text. Errors are values at module boundaries.
//
//   tkm::Result<Playlist> r = Playlist::from_json(text);
//   if (!r) return tkm::failure(r.error());
//   use(*r);
//
// Result<void> carries success or one error text.
//
// An error also has a kind, for the few callers that must tell cases apart (a missing file
// that means "use the defaults" against one that cannot be read); the text is what users see.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tkm {

enum class ErrorKind {
  other,
  not_found,         // the named file or directory does not exist
  too_large,         // the data is beyond the size the caller accepts
  not_regular_file,  // a directory, FIFO, device or socket where a regular file is needed
  invalid_utf8,      // text bytes that are not UTF-8
};

// The error alternative; build it with tkm::failure("text").
struct Failure {
  std::string message;
  ErrorKind kind = ErrorKind::other;
};

inline Failure failure(std::string message) { return Failure{std::move(message)}; }
inline Failure failure(ErrorKind kind, std::string message) { return Failure{std::move(message), kind}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Anything that converts implicitly to T, such as a string literal for Result<std::string>.
  template <class U>
    requires(std::is_convertible_v<U &&, T> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Failure> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Failure error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error text and kind; only valid when !ok().
  const std::string& error() const& { return std::get<1>(state_).message; }
  std::string&& error() && { return std::move(std::get<1>(state_).message); }
  ErrorKind kind() const { return std::get<1>(state_).kind; }
  // The failure whole, to pass it on with its kind: `return std::move(r).failure();`.
  Failure failure() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure error) : error_(std::move(error)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const& { return error_.message; }
  std::string&& error() && { return std::move(error_.message); }
  ErrorKind kind() const { return error_.kind; }
  Failure failure() && { return std::move(error_); }

 private:
  Failure error_;
  bool failed_ = false;
};

}  // namespace tkm
