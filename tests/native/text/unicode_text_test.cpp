#include "support/text/unicode_text.h"

#include <gtest/gtest.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <random>
#include <string>

#include "support/text/utf8.h"

namespace quorvex::text {
namespace {

std::string icu_lower(const std::string& text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text), sink, nullptr, status);
  EXPECT_TRUE(U_SUCCESS(status));
  return out;
}

std::string utf8_of(char32_t cp) {
  std::string out;
  text::append_utf8(out, cp);
  return out;
}

TEST(UnicodeLower, KnownMappings) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"README.md", "readme.md"},
      {"\xC3\x84pfel", "\xC3\xA4pfel"},                                          // Ä
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},  // ΣΑ: sigma not at a word end
      {"A\xCE\xA3 b", "a\xCF\x82 b"},            // a Latin letter before it counts as cased
      {"\xC4\xB0", "i\xCC\x87"},                 // İ: two characters
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // ẞ to ß
      {"Stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},                                                             // ß stays, never ss
      {"\xEF\xBC\xA1", "\xEF\xBD\x81"},                                  // fullwidth A
      {"\xE2\x84\xAA", "k"},                                             // Kelvin sign
      {"\xE7\xAC\x94\xE8\xAE\xB0 Git", "\xE7\xAC\x94\xE8\xAE\xB0 git"},  // 笔记 Git
      {"\xC3\xA9", "\xC3\xA9"},                                          // é: no accent removed
      {"A\xFF\xFE"
       "B",
       "a\xFF\xFE"
       "b"},  // ill-formed bytes kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

// The per-character fast path must agree with ICU's whole-text mapping for
// every code point, alone and between letters that give the sigma context.
TEST(UnicodeLower, AgreesWithIcuForEveryCodePoint) {
  std::string reuse;
  int mismatches = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 10; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string alone = utf8_of(cp);
    std::string framed = "Ab" + alone + "C\xCE\xA3" + alone;
    for (const std::string& text : {alone, framed}) {
      unicode_lower_into(text, reuse);
      if (reuse != icu_lower(text)) {
        ++mismatches;
        ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(cp);
      }
    }
  }
}

// The word-at-a-time folding against the plain rule, for every byte value at
// every position of a word.
TEST(AsciiLowerInPlace, FoldsOnlyCapitals) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  for (size_t offset = 0; offset < 9; ++offset) {
    std::string text = all.substr(offset);
    std::string expected = text;
    for (char& c : expected) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    ascii_lower_in_place(text.data(), text.size());
    EXPECT_EQ(text, expected) << offset;
  }
}

TEST(TrimWhiteSpace, TrimsTheUnicodeProperty) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {" \t\r\n a b \v\f", "a b"},
      {"\xC2\xA0x\xC2\xA0", "x"},                                // no-break space
      {"\xE3\x80\x80\xE7\xAC\x94\xE3\x80\x80", "\xE7\xAC\x94"},  // ideographic space around 笔
      {"\xC2\x85x\xE2\x80\xA8", "x"},                            // NEL, line separator
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},                        // zero-width space is not White_Space
      {"x \xFF ", "x \xFF"},                                     // an ill-formed byte stops the trim
      {"\xE3\x80", "\xE3\x80"},                                  // truncated sequence kept
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Utf8, EncodesAndDecodesEveryScalarValue) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string bytes;
    append_utf8(bytes, cp);
    char32_t back = 0;
    ASSERT_EQ(decode_utf8(bytes, 0, back), bytes.size()) << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(static_cast<uint32_t>(back), static_cast<uint32_t>(cp));
    ASSERT_TRUE(is_valid_utf8(bytes)) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(Utf8, ValidationAndLossyReplacement) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain ascii", true, "plain ascii"},
      {"\xE7\xAC\x94\xF0\x9F\x98\x80", true, "\xE7\xAC\x94\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong NUL
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE2\x82", false, "\xEF\xBF\xBD"},  // truncated: one replacement
      {"\xE2\x82x", false, "\xEF\xBF\xBDx"},
      {std::string("12345678\xE7\xAC\x94"
                   "12345678\x80",
                   20),
       false,
       "12345678\xE7\xAC\x94"
       "12345678\xEF\xBF\xBD"},  // past the eight-byte fast path
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(utf8_lossy(c.in), c.lossy) << c.in;
  }
}

// Every single broken byte in long CJK text is caught, wherever the
// validator's blocks happen to fall.
TEST(Utf8, CatchesEveryBrokenByteInLongText) {
  std::string unit =
      "\xE7\xAC\x94\xE8\xAE\xB0\xED\x9F\xBF\xE0\xA0\x80\xEF\xBF\xBD"
      "ab";  // 笔记, U+D7FF, U+0800, U+FFFD
  std::string text;
  for (int i = 0; i < 8; ++i) text += unit;
  ASSERT_TRUE(is_valid_utf8(text));
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x80) continue;
    std::string broken = text;
    broken[i] = 'A';
    EXPECT_FALSE(is_valid_utf8(broken)) << i;
  }
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    std::string broken = text;
    if (text.compare(i, 2, "\xED\x9F") == 0)
      broken[i + 1] = '\xA0';  // a surrogate
    else if (text.compare(i, 2, "\xE0\xA0") == 0)
      broken[i + 1] = '\x80';  // an overlong form
    else
      continue;
    EXPECT_FALSE(is_valid_utf8(broken)) << i;
  }
}

// Well-formed by the decoder that the lossy rule and the search use.
bool decodes_whole(const std::string& text) {
  char32_t cp;
  for (size_t pos = 0; pos < text.size();) {
    size_t length = decode_utf8(text, pos, cp);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// The vector validator against the decoder, on texts of every length around
// the block sizes made of the bytes that decide validity.
TEST(Utf8, ValidatorAgreesWithTheDecoder) {
  const unsigned char bytes[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  const std::string pieces[] = {"\xE7\xAC\x94", "\xF0\x9F\x98\x80", "\xC3\xA4", "abc"};
  std::mt19937 random(7);
  int invalid = 0;
  for (int round = 0; round < 300000; ++round) {
    std::string text;
    size_t length = random() % 70;
    while (text.size() < length) {
      if (random() % 3 == 0) {
        text += static_cast<char>(bytes[random() % std::size(bytes)]);
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    bool expected = decodes_whole(text);
    invalid += !expected;
    ASSERT_EQ(is_valid_utf8(text), expected) << ::testing::PrintToString(text);
  }
  EXPECT_GT(invalid, 1000);
  EXPECT_LT(invalid, 299000);
}

}  // namespace
}  // namespace quorvex::text
