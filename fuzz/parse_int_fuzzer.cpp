// The creation value reader against strtoll on the plain decimal forms, and
// against the first-stray-character rule for every other text; the failure's
// description must be the fixed form around the quoted text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/reference_number.h"
#include "text/parse_int.h"
#include "text/quote.h"

// Runs the same bytes through the parser and the independent reference, and lets the reference
// alone decide which promises apply. An empty reason means a number, so acceptance and the value
// are checked and the run ends; otherwise the refusal, its reason and the description built from
// it are checked in turn.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::ExpectedNumber want = fuzz::referenceNumber(text);
  const text::ParsedInt got = text::parseInt64(text);

  if (want.reason.empty()) {
    FUZZ_CHECK(got.error == text::NumberError::None, "refused " + fuzz::shown(text));
    FUZZ_CHECK(got.value == want.value, "value of " + fuzz::shown(text) + ": " + std::to_string(got.value) +
                                            ", strtoll says " + std::to_string(want.value));
    return 0;
  }
  FUZZ_CHECK(got.error != text::NumberError::None, "accepted " + fuzz::shown(text));
  // A refusal must leave no partial result: for 12x the value has to be 0, not 12.
  FUZZ_CHECK(got.value == 0, "a failure carries a value for " + fuzz::shown(text));
  FUZZ_CHECK(text::numberErrorReason(got.error) == want.reason,
             "reason for " + fuzz::shown(text) + ": " + std::string(text::numberErrorReason(got.error)) +
                 ", expected " + std::string(want.reason));
  const std::string description = text::describeParseIntFailure(text, got.error);
  const std::string expected = "parseInt: parsing " + text::quoteText(text) + ": " + std::string(want.reason);
  FUZZ_CHECK(description == expected, "description " + fuzz::shown(description));
  // The equality above cannot show this, since both sides quote through the same quoteText and
  // would share a line feed it let through.
  FUZZ_CHECK(description.find('\n') == std::string::npos, "line feed in " + fuzz::shown(description));
  return 0;
}
