#include "app/classified_lines.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/pre_pass.h"
#include "relay/listing.h"
#include "tests/support/session_line_builder.h"
#include "text/quote.h"

namespace app {
namespace {

using relay::testing::ListingForm;

bool sameView(std::string_view a, std::string_view b) { return a.data() == b.data() && a.size() == b.size(); }

// What the reader gives for each line must be what classifyLine gives: the
// kind, the values, and views of the same bytes of the same line.
// Returns how many lines the reader classified afresh.
std::size_t expectReadBackAsClassified(const std::vector<std::string_view>& lines, const ClassifiedLines& kept) {
  ClassifiedLines::Reader reader = kept.reader();
  for (std::string_view line : lines) {
    const relay::ListingLine want = relay::classifyLine(line);
    const relay::ListingLine got = reader.next(line);
    const std::string shown = text::quoteText(line);
    EXPECT_EQ(got.kind, want.kind) << shown;
    if (want.kind == relay::LineKind::Session) {
      EXPECT_TRUE(sameView(got.entry.callId, want.entry.callId)) << shown;
      EXPECT_EQ(got.entry.createdUnix, want.entry.createdUnix) << shown;
      EXPECT_TRUE(sameView(got.creationText, want.creationText)) << shown;
    }
    if (want.kind == relay::LineKind::BadCreationValue) {
      EXPECT_EQ(got.errorText(), want.errorText()) << shown;
    }
  }
  return reader.classifiedAfresh();
}

std::vector<std::string_view> linesOf(std::string_view listing) {
  std::vector<std::string_view> lines;
  for (std::string_view line : relay::splitListing(listing)) lines.push_back(line);
  return lines;
}

TEST(ClassifiedLines, ReadsBackEveryKindOfLineAsClassifyLineGivesIt) {
  const std::string longId(300, 'i');
  const std::string listing =
      relay::testing::sessionLine(ListingForm::Relay10, "a84b4c76e66710@pc33.example.com", 1'700'000'000) + "\n" +
      relay::testing::sessionLine(ListingForm::Relay12, "sess-one@127.0.0.1", 1'797'454'063) + "\n" +
      "\n\nunmatched\n" +  // a run of three unmatched lines
      "callid: bad | created: 12x\n" + "No sessions on this media relay.\n" +
      "callid: " + longId + " | created: 5\n" +                  // an id too long to keep
      std::string(300, ' ') + "callid: deep | created: 5\n" +    // an id too far into its line
      "callid: zeros | created: " + std::string(200, '0') + "7\n" +  // a creation text too long to keep
      "callid:    | created: -9223372036854775808\n" +           // the empty id
      "callid: \xc2\xa0odd\xff | created: +5\r\n" +               // trimmed, invalid byte, carriage return
      "ID: twelve | del:n | creat:  -1 | prx:x\n" + "last line, no feed";
  const std::vector<std::string_view> lines = linesOf(listing);
  ClassifiedLines kept(listing.size());
  for (std::string_view line : lines) kept.add(line, relay::classifyLine(line));
  // Only the notice, the bad value and the three sessions that do not fit.
  EXPECT_EQ(expectReadBackAsClassified(lines, kept), 5U);
  // A record for each session kept; the three unmatched lines make one,
  // the five lines to classify again one, the last line one.
  EXPECT_EQ(kept.records(), 2U + 1 + 1 + 3 + 1);
}

TEST(ClassifiedLines, PastTheKeptLinesItClassifiesAfresh) {
  const std::string listing = "callid: a | created: 1\nNo sessions on this media relay.\ncallid: b | created: 2";
  const std::vector<std::string_view> lines = linesOf(listing);
  ClassifiedLines kept;
  kept.add(lines[0], relay::classifyLine(lines[0]));
  EXPECT_EQ(expectReadBackAsClassified(lines, kept), 2U);
  EXPECT_EQ(expectReadBackAsClassified(lines, ClassifiedLines()), 3U);
}

TEST(ClassifiedLines, AgreesWithClassifyLineOnRandomListings) {
  // Lines built from pieces of both forms, blanks, bars and odd bytes, many
  // of them sessions, many not, in runs of every length.
  const std::vector<std::string> pieces = {"callid: ", "created: ", "ID: ", "creat:", " ", "  ", "|", " | ", "7",
                                           "-12", "x", "\xc2\xa0", "\xff", "\r", std::string(70, ' '), "00000000000"};
  std::mt19937 random(20261217);
  for (int round = 0; round < 200; ++round) {
    std::string listing;
    const int lineCount = static_cast<int>(random() % 40);
    for (int l = 0; l < lineCount; ++l) {
      if (random() % 3 == 0) {
        const auto form = random() % 2 == 0 ? ListingForm::Relay10 : ListingForm::Relay12;
        listing += relay::testing::sessionLine(form, "id" + std::to_string(random() % 5), static_cast<std::int64_t>(random() % 3000));
      } else {
        for (int p = static_cast<int>(random() % 8); p > 0; --p) listing += pieces[random() % pieces.size()];
      }
      listing += '\n';
    }
    const std::vector<std::string_view> lines = linesOf(listing);
    ClassifiedLines kept(listing.size());
    for (std::string_view line : lines) kept.add(line, relay::classifyLine(line));
    expectReadBackAsClassified(lines, kept);
  }
}

TEST(ClassifiedLines, ReadsBackEveryFieldSizeARecordHoldsAndOnlyThose) {
  // Every byte of these lines but the tags and bars is a digit, so a field
  // read back from a wrong place or with a wrong size still parses as a
  // creation time, and the reader gives a wrong session instead of falling
  // back to classifying afresh: a live line could come back as a stale one
  // with another id. The creation text "0...07" reads as another number
  // when any of it is missed.
  //   <before> <call id tag> <id> " | " <middle> " | " <creation tag> <creation text>
  // The record holds an id that starts up to 255 bytes into its line and is
  // up to 255 bytes long, up to 255 bytes between the id and the creation
  // text, and a creation text up to 127 bytes long.
  struct Sizes {
    std::size_t before, id, middle, creation;
  };
  for (ListingForm form : relay::testing::kListingForms) {
    const std::string callIdTag(relay::testing::callIdTagOf(form));
    const std::string createdTag(relay::testing::createdTagOf(form));
    const std::size_t gapAround = 6 + createdTag.size();  // the gap beside the middle
    std::vector<Sizes> table;
    // Every size of one field beside sizes of the other at its edges.
    for (std::size_t id = 1; id <= 256; ++id)
      for (const std::size_t creation : {1UL, 10UL, 63UL, 64UL, 127UL, 128UL}) table.push_back({0, id, 0, creation});
    for (std::size_t creation = 1; creation <= 128; ++creation)
      for (const std::size_t id : {1UL, 60UL, 127UL, 128UL, 255UL, 256UL}) table.push_back({0, id, 0, creation});
    for (const std::size_t start : {127UL, 128UL, 255UL, 256UL}) table.push_back({start - callIdTag.size(), 20, 0, 10});
    for (const std::size_t gap : {127UL, 128UL, 255UL, 256UL}) table.push_back({0, 20, gap - gapAround, 10});
    for (const Sizes& s : table) {
      const std::string id(s.id, '0');
      const std::string line = std::string(s.before, '0') + callIdTag + id + " | " + std::string(s.middle, '0') +
                               " | " + createdTag + std::string(s.creation - 1, '0') + "7";
      SCOPED_TRACE(std::string(relay::testing::listingFormName(form)) + ": id starting at " +
                   std::to_string(s.before + callIdTag.size()) + ", " + std::to_string(s.id) + " bytes, gap " +
                   std::to_string(s.middle + gapAround) + ", creation text " + std::to_string(s.creation) + " bytes");
      const relay::ListingLine classified = relay::classifyLine(line);
      ASSERT_EQ(classified.kind, relay::LineKind::Session);
      ASSERT_EQ(classified.entry.callId, id);
      ASSERT_EQ(classified.entry.createdUnix, 7);
      ClassifiedLines kept;
      kept.add(line, classified);
      const bool held = s.before + callIdTag.size() <= 255 && s.id <= 255 && s.middle + gapAround <= 255 &&
                        s.creation <= 127;
      EXPECT_EQ(expectReadBackAsClassified({line}, kept), held ? 0U : 1U);
      if (HasFailure()) return;
    }
  }
}

TEST(PrePass, KeepsTheLinesAfterTheCurrentOneAndCollectsFreshIdsFromAll) {
  const std::string listing = "callid: early | created: 5000\ncallid: old | created: 1\n"
                              "No sessions on this media relay.\ncallid: late | created: 5000\n";
  const std::vector<std::string_view> lines = linesOf(listing);
  const PrePass pass = prePass(listing, 1'000, lines[1]);
  EXPECT_TRUE(pass.freshIds.contains("early"));
  EXPECT_TRUE(pass.freshIds.contains("late"));
  EXPECT_FALSE(pass.freshIds.contains("old"));
  // The notice, the late session, the empty last line.
  EXPECT_EQ(pass.rest.records(), 3U);
  EXPECT_EQ(expectReadBackAsClassified({lines.begin() + 2, lines.end()}, pass.rest), 1U);  // the notice
  EXPECT_EQ(prePass(listing, 1'000, std::string_view(listing).substr(listing.size())).rest.records(), 0U);
}

}  // namespace
}  // namespace app
