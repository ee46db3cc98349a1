#include <gtest/gtest.h>

#include <string>

#include "platform/codec.h"

using namespace plat;

namespace {

struct Pair {
  const char* utf8;
  const char* cp932;
};

// Characters the program's texts use: kana, kanji whose trail byte is '\' (0x5C), half-width katakana,
// NEC and IBM extensions, and the CP932 forms of backslash and tilde.
const Pair kPairs[] = {
    {"ORVA Start", "ORVA Start"},
    {"あ", "\x82\xA0"},
    {"表示", "\x95\x5C\x8E\xA6"},
    {"ﾊﾞｰｼﾞｮﾝ", "\xCA\xDE\xB0\xBC\xDE\xAE\xDD"},
    {"外線FAX受信", "\x8A\x4F\x90\xFC" "FAX" "\x8E\xF3\x90\x4D"},
    {"①髙～", "\x87\x40\xFB\xFC\x81\x60"},
    {"C:\\tmp~", "C:\\tmp~"},
};

TEST(Codec, ConvertsBothWaysWithoutLoss) {
  for (const Pair& p : kPairs) {
    bool lossy = true;
    EXPECT_EQ(Utf8ToCp932(p.utf8, &lossy), p.cp932) << p.utf8;
    EXPECT_FALSE(lossy) << p.utf8;
    lossy = true;
    EXPECT_EQ(Cp932ToUtf8(p.cp932, &lossy), p.utf8) << p.utf8;
    EXPECT_FALSE(lossy) << p.utf8;
    EXPECT_EQ(Cp932Length(p.utf8), std::string(p.cp932).size()) << p.utf8;
  }
}

TEST(Codec, ReplacesWhatHasNoForm) {
  bool lossy = false;
  // No CP932 form (an emoji, a Hangul syllable): one '?' each, the rest kept.
  EXPECT_EQ(Utf8ToCp932("a\xF0\x9F\x98\x80" "b한c", &lossy), "a?b?c");
  EXPECT_TRUE(lossy);
}

TEST(Codec, BytesThatAreNotTextPassThroughUnchanged) {
  // A box frame in a trace line (STX, text, ETX, check bytes, the 0xFF end mark), stray and cut-short UTF-8
  // sequences, a surrogate and an overlong form, mixed with text on both sides.
  const std::pair<std::string, std::string> cases[] = {
      {"MAC Write[2]:\x02" "S01:0\x03" "6C\xFF T", "MAC Write[2]:\x02" "S01:0\x03" "6C\xFF T"},
      {"x\xFF\xC3y", "x\xFF\xC3y"},
      {"\xE3\x81", "\xE3\x81"},
      {"\xED\xA0\x80\xC0\xAF", "\xED\xA0\x80\xC0\xAF"},
      {"表\xFE示\x80", "\x95\x5C\xFE\x8E\xA6\x80"},
      {std::string("\x00\x01\x1B\x10\x7F", 5), std::string("\x00\x01\x1B\x10\x7F", 5)},
  };
  for (const auto& [utf8, cp932] : cases) {
    bool lossy = true;
    EXPECT_EQ(Utf8ToCp932(utf8, &lossy), cp932);
    EXPECT_FALSE(lossy);
    EXPECT_EQ(Cp932Length(utf8), cp932.size());
  }
}

TEST(Codec, EscapedTextShowsEveryByteThatIsNotText) {
  const std::pair<std::string, std::string> cases[] = {
      // A box frame and an HDLC frame as their trace lines carry them.
      {"MAC Write[2]:\x02" "S01:0\x03" "6C\xFF", "MAC Write[2]:\\x02S01:0\\x036C\\xFF"},
      {"FAX Write[4]:\xFF\x13\x84\x10\x03", "FAX Write[4]:\\xFF\\x13\\x84\\x10\\x03"},
      // Text stays, a backslash is doubled so that an escape cannot be mistaken for it.
      {"表示 C:\\tmp\\x41\tend", "表示 C:\\\\tmp\\\\x41\tend"},
      // Cut-short, stray, surrogate and overlong sequences: byte by byte; the text after them stays.
      {"\xE3\x81あ", "\\xE3\\x81あ"},
      {"\xED\xA0\x80\xC0\xAF\xF5\x80", "\\xED\\xA0\\x80\\xC0\\xAF\\xF5\\x80"},
      {std::string("\x00\r\x1B\x7F", 4), "\\x00\\x0D\\x1B\\x7F"},
      {"", ""},
  };
  for (const auto& [bytes, text] : cases) {
    const std::string got = EscapedText(bytes);
    EXPECT_EQ(got, text);
    bool lossy = false;
    EXPECT_EQ(Cp932ToUtf8(Utf8ToCp932(got), &lossy), got) << "not plain text: " << got;
    EXPECT_FALSE(lossy);
  }
}

TEST(Codec, ReplacesMalformedShiftJis) {
  bool lossy = false;

  // Malformed CP932: a lead byte without a trail, an unassigned pair, bytes that are never characters.
  lossy = false;
  EXPECT_EQ(Cp932ToUtf8("A\x82", &lossy), "A\xEF\xBF\xBD");
  EXPECT_TRUE(lossy);
  EXPECT_EQ(Cp932ToUtf8("\x85\x40" "B"), "\xEF\xBF\xBD" "B");  // the pair is one character, 'B' survives
  EXPECT_EQ(Cp932ToUtf8("\x82 x"), "\xEF\xBF\xBD x");          // 0x20 is no trail byte: kept
  EXPECT_EQ(Cp932ToUtf8("\xA0\xFF" "C"), "\xEF\xBF\xBD\xEF\xBF\xBD" "C");
}

TEST(Codec, TruncatesOnCharacterBoundaries) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* expected;
  } cases[] = {
      {"あいう", 6, "あいう"},
      {"あいう", 5, "あい"},
      {"あいう", 1, ""},
      {"aあb", 2, "a"},
      {"aあb", 3, "aあ"},
      {"ﾊﾞｰ", 2, "ﾊﾞ"},
      {"abc", 2, "ab"},
      {"a\xF0\x9F\x98\x80" "b", 2, "a\xF0\x9F\x98\x80"},  // the emoji counts as its one-byte '?'
      {"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp932Truncate(c.text, c.max), c.expected) << c.text << " " << c.max;
}

TEST(Codec, RawHelpersRespectLeadBytes) {
  const std::string s = "\x95\x5C\x8E\xA6\\x";  // 表示\x: the first 0x5C is a trail byte
  EXPECT_EQ(Cp932Find(s, '\\'), 4u);
  EXPECT_EQ(Cp932FindLast(s, '\\'), 4u);
  EXPECT_EQ(Cp932Find("\x95\x5C", '\\'), std::string::npos);
  EXPECT_EQ(Cp932CutLength(s, 3), 2u);
  EXPECT_EQ(Cp932CutLength(s, 4), 4u);
  EXPECT_EQ(Cp932CutLength(s, 100), s.size());
  EXPECT_EQ(Cp932CutLength("a\x82", 2), 2u);  // a lead byte at the very end stands alone
  EXPECT_EQ(Cp932Find("\x82=", '='), 1u);     // and so does one before a byte that is no trail
  EXPECT_TRUE(IsCp932LeadByte(0x81));
  EXPECT_TRUE(IsCp932LeadByte(0xFC));
  EXPECT_FALSE(IsCp932LeadByte(0xA0));
  EXPECT_FALSE(IsCp932LeadByte(0xCA));  // half-width katakana is one byte
}

}  // namespace
