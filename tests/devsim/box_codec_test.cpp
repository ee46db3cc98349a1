/*
 * Pins down the byte layouts exchanged between the PC and the box by comparing codec results with
 * literal bytes. PC commands run from STX through text, ETX and two check characters to 0xFF,
 * while box notifications carry no ETX or check characters. Framed commands are fed back into the
 * frame checker and the byte-wise parser, so both directions must agree on one layout.
 */
#include "box_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace devsim::box {
namespace {

// Takes ints so that values such as 0xFF can be listed without a narrowing error where char is
// signed.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(char(c));
  return s;
}

TEST(BoxCodec, FramesAndCheckBytesMatchThePcSide) {
  EXPECT_EQ(FrameCommand("S01:0"), Bytes({0x02, 0x53, 0x30, 0x31, 0x3A, 0x30, 0x03, 0x35, 0x3B, 0xFF}));
  // The expected values are the XOR of the text and ETX, without STX: for S01:0 the text gives
  // 0x58, and 0x58 xor 0x03 is 0x5B, sent as 0x35 0x3B.
  EXPECT_EQ(CheckByte("S00:101002000"), 0x58);
  // Offset 15 skips STX, 13 text characters and ETX.
  EXPECT_EQ(FrameCommand("S00:101002000").substr(15), Bytes({0x35, 0x38, 0xFF}));
  EXPECT_EQ(CheckByte("S00:101001000"), 0x5B);
  // Nibbles 10 to 15 become 0x3a to 0x3f.
  std::string text;
  // Searches for a one-character text whose check byte has both nibbles above 9, so that neither
  // check character is an ordinary digit.
  for (int c = 0; c < 256 && text.empty(); ++c)
    if (CheckByte(std::string(1, char(c))) == 0xAF) text = std::string(1, char(c));
  ASSERT_FALSE(text.empty());
  const std::string f = FrameCommand(text);
  EXPECT_EQ(f.substr(f.size() - 3), Bytes({0x3A, 0x3F, 0xFF}));
}

// In the 0x45 0x50 row the low nibbles match the right check byte, 0x53 xor 0x03 = 0x50, so only
// the range rule can refuse it.
TEST(BoxCodec, CheckFrameJudgesWhatThePcSent) {
  struct Case {
    std::string raw;
    bool ok;
    std::string text;
  } cases[] = {
      {FrameCommand("S01:0"), true, "S01:0"},
      {FrameCommand("S00:101003000"), true, "S00:101003000"},
      {Bytes({0x02, 0x53, 0x30, 0x31, 0x3A, 0x30, 0x03, 0x35, 0x3A, 0xFF}), false, "S01:0"},  // check off by one
      {Bytes({0x02, 0x53, 0x30, 0x31, 0x3A, 0x30, 0x03, 0xFF}), false, "S01:"},              // no check characters
      {Bytes({0x02, 0x53, 0x30, 0x31, 0x3A, 0x30, 0x04, 0x35, 0x3B, 0xFF}), false, "S01:0\x04"},  // no ETX
      {Bytes({0x02, 0x53, 0x03, 0x45, 0x50, 0xFF}), false, "S"},  // check characters outside 0x30..0x3f
      {Bytes({0x02, 0xFF}), false, ""},
  };
  for (const auto& c : cases) {
    const CheckedFrame f = CheckFrame(c.raw);
    EXPECT_EQ(f.ok(), c.ok) << Hex(c.raw);
    // A frame is accepted exactly when no problem is reported.
    EXPECT_EQ(f.ok(), f.problem().empty()) << Hex(c.raw);
    if (c.ok) {
      EXPECT_EQ(f.text, c.text);
    }
  }
}

TEST(BoxCodec, NotificationsHaveTheBoxLayout) {
  // After the colon come the line character, a two-digit length and the number: 1, 03, 045.
  EXPECT_EQ(CallNotification('1', "045"), std::string("\x02R00:103045\xFF"));
  EXPECT_EQ(CallNotification('0', ""), std::string("\x02R00:000\xFF"));
  EXPECT_EQ(Notification(1, "ACDB"), std::string("\x02R01:ACDB\xFF"));
  EXPECT_EQ(Notification(7, ""), std::string("\x02R07:\xFF"));
  // The length field has two digits: a longer number is cut to 99.
  const std::string n = CallNotification('1', std::string(120, '5'));
  EXPECT_EQ(n.substr(0, 8), "\x02R00:199");
  EXPECT_EQ(n.size(), 8u + 99u + 1u);
}

TEST(BoxCodec, InputParserCutsFramesAndControlBytes) {
  InputParser p;
  std::vector<InputEvent> ev;
  const std::string f1 = FrameCommand("S00:101003000");
  const std::string f2 = FrameCommand("S01:0");
  // A frame split across reads, then an ACK, garbage, a second frame and a NAK in one read.
  const std::string stream = f1 + "\x06" + "zz" + f2 + "\x15";
  // Five bytes cover only STX and "S00:", so no event may appear yet.
  for (size_t i = 0; i < 5; ++i) p.Feed(uint8_t(stream[i]), ev);
  EXPECT_TRUE(ev.empty());
  for (size_t i = 5; i < stream.size(); ++i) p.Feed(uint8_t(stream[i]), ev);
  p.Flush(ev);
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0].kind, InputEvent::Frame);
  EXPECT_EQ(ev[0].bytes, f1);
  EXPECT_EQ(ev[1].kind, InputEvent::Ack);
  EXPECT_EQ(ev[2].kind, InputEvent::Stray);
  // Adjacent stray bytes are gathered into one event, in stream order.
  EXPECT_EQ(ev[2].bytes, "zz");
  EXPECT_EQ(ev[3].kind, InputEvent::Frame);
  EXPECT_EQ(ev[3].bytes, f2);
  EXPECT_EQ(ev[4].kind, InputEvent::Nak);
}

TEST(BoxCodec, InputParserDropsAFrameWithoutEndMark) {
  InputParser p;
  std::vector<InputEvent> ev;
  p.Feed(STX, ev);
  for (int i = 0; i < 300; ++i) p.Feed('A', ev);
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev[0].kind, InputEvent::Overlong);
  // The parser is back outside a frame: the next frame is found whole.
  ev.clear();
  for (char c : FrameCommand("S01:0")) p.Feed(uint8_t(c), ev);
  p.Flush(ev);
  ASSERT_FALSE(ev.empty());
  // Leftover A bytes may yield events ahead of the frame, so only the last event is checked.
  EXPECT_EQ(ev.back().kind, InputEvent::Frame);
  EXPECT_TRUE(CheckFrame(ev.back().bytes).ok());
}

TEST(BoxCodec, SettingFields) {
  const auto s = ParseSetting("101002000");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->changeTime, 10);
  EXPECT_EQ(s->callTime, 10);
  EXPECT_EQ(s->selectMode, 2);
  EXPECT_EQ(s->lineVoltage, 0);
  // A call time wider than two digits widens only its own field.
  const auto w = ParseSetting("1025503106");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->changeTime, 10);
  EXPECT_EQ(w->callTime, 255);
  EXPECT_EQ(w->selectMode, 3);
  EXPECT_EQ(w->outLineMode, 0);
  EXPECT_EQ(w->dialDetect, 6);
  // Eight digits would leave the call time only one.
  EXPECT_FALSE(ParseSetting("10100200"));
  EXPECT_FALSE(ParseSetting("1010020x0"));
  // Mode 3 sends both kinds of call to the PC, mode 1 neither.
  EXPECT_TRUE(PublicCallsToPc(0) && PublicCallsToPc(3) && !PublicCallsToPc(1) && !PublicCallsToPc(2));
  EXPECT_TRUE(LocalCallsToPc(2) && LocalCallsToPc(3) && !LocalCallsToPc(0) && !LocalCallsToPc(1));
}

TEST(BoxCodec, HexRoundTrip) {
  EXPECT_EQ(ParseHex("02 53,30:ff"), Bytes({0x02, 0x53, 0x30, 0xFF}));
  EXPECT_EQ(ParseHex("0253"), Bytes({0x02, 0x53}));
  // Three digits cannot form whole bytes, so the input is refused rather than padded.
  EXPECT_FALSE(ParseHex("2 53"));
  EXPECT_FALSE(ParseHex("zz"));
  EXPECT_EQ(Hex(Bytes({0x02, 0xFF})), "02 ff");
}

}  // namespace
}  // namespace devsim::box
