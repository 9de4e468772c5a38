// A value or a failure, for operations that report errors up instead of printing them.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace la {

// Carries a value or an error through one return type: fail() wraps the error in a Failure, whose
// type picks the error side on conversion to Result. Callers check ok() before reading either
// side.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Converts explicitly from F, so the error passed to fail() need not already be an E.
  template <class F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Under NDEBUG the assert disappears, and std::get throws std::bad_variant_access on a failure.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  // Accessed by index, so T and E may be the same type.
  std::variant<T, E> v_;
};

// Success without a value.
struct Unit {};

}  // namespace la
