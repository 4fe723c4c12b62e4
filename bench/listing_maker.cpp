/*
 * Produces text for the benchmarks in two ways: long listings of varied sessions, and single lines
 * made of one repeated unit. A listing draws from one seeded generator, taking for each session
 * first the call id, then the age, then the proxy port, and the line builder lays these out in the
 * chosen form. The order and number of draws therefore shape the output: adding or moving one
 * alters the sessions after it for the same seed. The hostile lines use no random numbers.
 */
#include "bench/listing_maker.h"

#include <array>
#include <charconv>

namespace bench {
namespace {

// xorshift64*: plenty for varied call ids, and the same seed gives the same
// listing on every machine.
class Random {
 public:
  // A zero state would stay zero through all the shifts and xors, so seed 0 is replaced by a
  // nonzero constant.
  explicit Random(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ull : seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1Dull;
  }
  // Gives 0 to bound - 1; bound must not be zero, since it divides.
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kHexDigits = "0123456789abcdef";
constexpr std::array<std::string_view, 6> kHosts = {
    "pc33.atlanta.example.com", "biloxi.example.com", "pbx.example.net",
    "sbc-2.voice.example.org",  "192.0.2.4",          "[2001:db8::17]",
};

void appendHex(std::string& out, Random& random, std::size_t digits) {
  for (std::size_t i = 0; i < digits; ++i) out.push_back(kHexDigits[static_cast<std::size_t>(random.below(16))]);
}

void appendNumber(std::string& out, std::uint64_t value) {
  std::array<char, 24> digits;
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ec;  // 24 bytes hold any 64-bit value
  out.append(digits.data(), end);
}

// The shapes user agents give their Call-IDs: a bare hex token at a host, a
// UUID at an address, a counter pair at a loopback address.
void appendCallId(std::string& out, Random& random) {
  // The shapes use different numbers of draws, counting this one: 16 for the hex token, 34 for the
  // UUID (32 digits and a host), 3 for the counter pair.
  switch (random.below(3)) {
    case 0:
      appendHex(out, random, 14);
      out.push_back('@');
      out.append(kHosts[static_cast<std::size_t>(random.below(kHosts.size()))]);
      break;
    case 1:
      appendHex(out, random, 8);
      for (std::size_t group : {4u, 4u, 4u}) {
        out.push_back('-');
        appendHex(out, random, group);
      }
      out.push_back('-');
      appendHex(out, random, 12);
      out.push_back('@');
      out.append(kHosts[static_cast<std::size_t>(random.below(kHosts.size()))]);
      break;
    default:
      appendNumber(out, random.below(1000));
      out.push_back('-');
      appendNumber(out, 10000 + random.below(90000));
      out.append("@127.0.0.1");
      break;
  }
}

void appendSigned(std::string& out, std::int64_t value) {
  std::array<char, 24> digits;
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ec;  // 24 bytes hold any 64-bit value
  out.append(digits.data(), end);
}

// Appends whole units while they fit: an 8-byte unit and 20 bytes give 16. The unit must not be
// empty, or the loop would not end.
std::string repeated(std::string_view head, std::string_view unit, std::size_t bytes) {
  std::string line;
  // Also keeps the unsigned subtraction below from wrapping.
  if (head.size() > bytes) return line;
  line.reserve(bytes);
  line.append(head);
  while (bytes - line.size() >= unit.size()) line.append(unit);
  return line;
}

}  // namespace

bool isStaleSession(std::size_t index, unsigned stalePercent) {
  // True where the rounded-down running total steps up. At 20 percent, index 4 goes from 80 / 100
  // = 0 to 100 / 100 = 1, so sessions 4, 9, 14 and so on are stale.
  return (index + 1) * stalePercent / 100 > index * stalePercent / 100;
}

std::size_t appendListing(std::string& out, const ListingShape& shape) {
  Random random(shape.seed);
  const auto timeoutSeconds = static_cast<std::int64_t>(shape.timeoutHours * 3600);
  std::string callId, createdText, proxy;
  std::size_t stale = 0;
  for (std::size_t i = 0; i < shape.sessions; ++i) {
    callId.clear();
    appendCallId(callId, random);
    std::int64_t created;
    if (isStaleSession(i, shape.stalePercent)) {
      // Ten minutes to three days past the timeout.
      created = shape.now - timeoutSeconds - 600 - static_cast<std::int64_t>(random.below(3 * 86400));
      ++stale;
    } else {
      // Ages run from 0 to 1799 seconds; under a two-hour timeout the oldest still has 5401
      // seconds left.
      created = shape.now - static_cast<std::int64_t>(random.below(1800));
    }
    relay::testing::SessionFields fields;
    fields.callId = callId;
    createdText.clear();
    appendSigned(createdText, created);
    fields.created = createdText;
    proxy.assign("127.0.0.1:");
    // Ports 1024 to 65023, inside the 16-bit range.
    appendNumber(proxy, 1024 + random.below(64000));
    fields.proxy = proxy;
    relay::testing::appendSessionLine(out, shape.form, fields);
    out.push_back('\n');
  }
  return stale;
}

std::string hostileLine(HostileKind kind, std::size_t bytes, ListingForm form) {
  const std::string callIdTag(relay::testing::callIdTagOf(form));
  const std::string createdTag(relay::testing::createdTagOf(form));
  switch (kind) {
    case HostileKind::CallIdTags:
      return repeated("", callIdTag, bytes);
    case HostileKind::CreatedTags:
      // The head supplies a complete call id field, so a matcher goes on to the creation tags. It
      // counts towards the size: with an 8-byte tag it takes 12 bytes, and a smaller request
      // yields an empty line.
      return repeated(callIdTag + "a | ", createdTag, bytes);
    case HostileKind::CallIdBars:
      return repeated("", callIdTag + "|", bytes);
    case HostileKind::CreatedBars:
      return repeated(callIdTag + "a | ", createdTag + "|", bytes);
  }
  return {};
}

std::string_view hostileKindName(HostileKind kind) {
  switch (kind) {
    case HostileKind::CallIdTags:
      return "callid-tags";
    case HostileKind::CreatedTags:
      return "created-tags";
    case HostileKind::CallIdBars:
      return "callid-bars";
    case HostileKind::CreatedBars:
      return "created-bars";
  }
  return {};
}

// Inverts hostileKindName by comparing exact names; a new kind must join this list too, or its
// name gives nullopt.
std::optional<HostileKind> hostileKindNamed(std::string_view name) {
  for (HostileKind kind : {HostileKind::CallIdTags, HostileKind::CreatedTags, HostileKind::CallIdBars,
                           HostileKind::CreatedBars}) {
    if (hostileKindName(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace bench
