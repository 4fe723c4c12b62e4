// Failures as values. A run of the control tool either yields its value or a
// ToolError whose description says why, in a form fit to be logged as it is:
//
//   Result<OutputBuffer> listing = tool.listSessions();
//   if (!listing) return fail(listing.error().description);
//   use(listing.value());
//
// Result is movable and copyable when T is; Status is the Result of an
// operation whose success carries nothing.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace relay {

struct ToolError {
  std::string description;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(ToolError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only when !ok().
  const ToolError& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, ToolError> state_;
};

struct Success {};
using Status = Result<Success>;

inline Status success() { return Status(Success{}); }

}  // namespace relay
