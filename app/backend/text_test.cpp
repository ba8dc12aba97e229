#include <gtest/gtest.h>

#include "app/backend/timestamp.h"
#include "app/common/text.h"

namespace quelma {
namespace {

using namespace std::chrono;

TEST(TimestampTest, ReadsTheFormsTheBackendWrites) {
  const auto at = [](int h, int m, int s, int micros) {
    return WallTime(sys_days(year(2026) / 3 / 1) + hours(h) + minutes(m) + seconds(s) + microseconds(micros));
  };
  struct Case {
    const char* text;
    std::optional<WallTime> expected;
  };
  const std::vector<Case> cases{
      {"2026-03-01T12:00:05.118123+00:00", at(12, 0, 5, 118123)},
      {"2026-03-01T12:00:05Z", at(12, 0, 5, 0)},
      {"2026-03-01 12:00:05.1", at(12, 0, 5, 100000)},
      {"2026-03-01T14:30:05.5+02:30", at(12, 0, 5, 500000)},
      {"2026-03-01T12:00:05.123456789-0100", at(13, 0, 5, 123456)},
      {"2026-03-01T12:00:05+01", at(11, 0, 5, 0)},
      {"2026-02-29T12:00:05Z", std::nullopt},
      {"2026-03-01", std::nullopt},
      {"2026-03-01T25:00:00Z", std::nullopt},
      {"2026-03-01T12:00:05.Z", std::nullopt},
      {"2026-03-01T12:00:05Z trailing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTimestamp(c.text), c.expected);
  }
  EXPECT_EQ(formatTimestamp(at(12, 0, 5, 118123)), "2026-03-01T12:00:05.118123Z");
}

TEST(TextTest, LabelsAreCleanedAsTheBackendCleansThem) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"  Kitchen   PC\n", 64, "Kitchen PC"},
      {"a\tb\n\n  c", 64, "a b c"},
      {"a\u202eb\u2066c\ufeff", 64, "abc"},
      {"a\u0085b\u009fc", 64, "a b c"},
      {"a \u200b b", 64, "a b"},
      {"\x7f", 64, std::nullopt},
      {"Kitchen\tPC\x01", 64, "Kitchen PC"},
      {"\u200b\u200e\u2060\ufeff", 64, std::nullopt},  // nothing but invisible characters
      {"\u00a0\u3000 \u2028", 64, std::nullopt},       // nothing but white space
      {"Ki\u200btchen", 64, "Kitchen"},                // a zero-width space inside a word
      {"\u202eCP nehctiK", 64, "CP nehctiK"},          // a direction override
      {std::string("a\0b", 3), 64, "a b"},
      {"abcdef ghij", 7, "abcdef"},               // cut at the limit, then trimmed again
      {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},  // the limit counts characters, not bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cleanLabel(c.text, c.limit), c.expected);
  }
}

TEST(TextTest, CodePointsRoundTripAndMalformedBytesAreReplaced) {
  const std::string text = "a\u00e9\u4e2d\U0001F600";
  EXPECT_EQ(toCodePoints(text), (std::u32string{U'a', U'\u00e9', U'\u4e2d', U'\U0001F600'}));
  EXPECT_EQ(toUtf8(toCodePoints(text)), text);
  EXPECT_EQ(toCodePoints("\xff"
                         "a\xc3"),
            (std::u32string{U'\uFFFD', U'a', U'\uFFFD'}));
  EXPECT_EQ(trimWhiteSpace("\u00a0\t name \u3000"), "name");
}

}  // namespace
}  // namespace quelma
