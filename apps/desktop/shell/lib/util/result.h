// A value or the error text that goes to the page. Desktop commands never carry a structured
// error: every failure is one text (a Chinese check message or the system's error text).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mirevol {

struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

// For operations whose success carries nothing.
struct Done {};
using Status = Result<Done>;
inline Status done() { return Done{}; }

}  // namespace mirevol
