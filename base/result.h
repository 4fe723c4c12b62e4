// Failures as values. An operation either yields its value or an error of
// the kind that its layer defines (relay::ToolError for a run of the control
// tool, app::FileError for the metrics file), whose description says why in
// a form fit to be logged as it is:
//
//   base::Result<OutputBuffer, ToolError> listing = tool.listSessions();
//   if (!listing) return fail(listing.error().description);
//   use(listing.value());
//
// Result is movable and copyable when T and E are; Status<E> is the Result
// of an operation whose success carries nothing, made from base::Success{}.
#pragma once

#include <utility>
#include <variant>

namespace base {

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only when !ok().
  const E& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

struct Success {};

template <typename E>
using Status = Result<Success, E>;

}  // namespace base
