// How failures travel: a value or the failure that stands in its place, up
// to the program's entry point, which alone prints it and picks the status.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// A failure as the user sees it: one line on standard error and a status.
// An interrupted run has nothing to say; it is a kind of its own rather than
// an empty message.
struct Failure {
  enum class Kind { Message, Interrupted };

  std::string message;
  int status = 1;
  Kind kind = Kind::Message;

  static Failure interrupted(int exitStatus) { return {"", exitStatus, Kind::Interrupted}; }
  bool isInterrupt() const { return kind == Kind::Interrupted; }
};

// A value of T, or the failure E that stands in its place. E is a Failure
// wherever the failure reaches the user as it is; a module whose caller words
// the failure itself (a JSON flaw, a malformed CSV line) names its own E.
template <typename T, typename E = Failure>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(*-explicit-*)
  // Anything that converts to T, such as one alternative of a variant.
  template <typename U>
  requires(std::is_convertible_v<U&&, T> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, E> &&
           !std::is_same_v<std::remove_cvref_t<U>, Expected>)
      Expected(U&& value)  // NOLINT(*-explicit-*,bugprone-forwarding-reference-overload):
                           // constrained above
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Expected(E failure)  // NOLINT(*-explicit-*)
      : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& failure() const& { return std::get<1>(state_); }
  E&& failure() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Nothing, or the failure that stopped it.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E failure)  // NOLINT(*-explicit-*)
      : failure_(std::move(failure)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& failure() const& { return failure_; }
  E&& failure() && { return std::move(failure_); }

 private:
  E failure_{};
  bool ok_ = true;
};
