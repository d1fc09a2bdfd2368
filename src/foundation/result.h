// Result<T>: a value or the AppError that stopped it, returned straight
// through; nothing is thrown across module boundaries. fail(error) makes the
// failed form of any Result.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

#include "foundation/app_error.h"

namespace quorvex {

// The failure on its way into whichever Result the function returns.
struct Failure {
  AppError error;
};

inline Failure fail(AppError error) {
  return {std::move(error)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  AppError& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const AppError& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  AppError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, AppError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  AppError& error() & {
    assert(!ok());
    return *error_;
  }
  const AppError& error() const& {
    assert(!ok());
    return *error_;
  }
  AppError&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<AppError> error_;
};

}  // namespace quorvex

// The one try form. QUORVEX_TRY(expr) returns the error of a Result
// expression from the enclosing function; QUORVEX_TRY(name, expr) does the
// same and otherwise declares `name` holding its value.
#define QUORVEX_TRY(...) QUORVEX_TRY_PICK_(__VA_ARGS__, QUORVEX_TRY_BIND_, QUORVEX_TRY_ONLY_, )(__VA_ARGS__)
#define QUORVEX_TRY_PICK_(first, second, chosen, ...) chosen
#define QUORVEX_TRY_ONLY_(expr)                                                                    \
  do {                                                                                             \
    auto&& quorvex_try_result_ = (expr);                                                           \
    if (!quorvex_try_result_.ok()) return ::quorvex::fail(std::move(quorvex_try_result_).error()); \
  } while (0)
#define QUORVEX_TRY_BIND_(name, expr)                                                            \
  auto name##_quorvex_try_ = (expr);                                                             \
  if (!name##_quorvex_try_.ok()) return ::quorvex::fail(std::move(name##_quorvex_try_).error()); \
  auto name = std::move(name##_quorvex_try_).value()
