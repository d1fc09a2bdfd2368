// Expected<T, E>: a value or an error, returned straight through; nothing is
// thrown across module boundaries. app_error.h defines Result<T>, the
// commands' form carrying an AppError.
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace quorvex {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <class G>
  Expected(Unexpected<G> u) : state_(std::in_place_index<1>, E(std::move(u.error))) {}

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

  E& error() & {
    assert(!ok());
    return std::get<1>(state_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(state_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> u) : error_(E(std::move(u.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  E& error() & {
    assert(!ok());
    return *error_;
  }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace quorvex

// The one try form. QUORVEX_TRY(expr) returns the error of an Expected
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
