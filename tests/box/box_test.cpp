// The adapter box protocol: command bytes, notifications, rings, answers and the routing re-synchronisation.
#include <string>

#include "../serial/port_fixture.h"
#include "box/box_protocol.h"
#include "config/config_record.h"

namespace {

using namespace std::string_literals;

// ---------------------------------------------------------------- command bytes

struct CommandCase {
  const char* name;
  // The number of the command: 0 routes to the fax machine, 1 uses the configured mode, 2 and 3
  // are the bare ACK and NAK bytes, 6 releases the line. An unknown one gives an empty string.
  int kind;
  uint8_t changeTime;
  std::string bytes;
};

class BoxCommandBytes : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BoxCommandBytes, MatchTheProtocol) {
  // The record's fields are set explicitly, so the expected bytes do not depend on its defaults.
  // Routing to the fax machine puts 1 where the configured routing puts selectMode, here 2.
  config::ConfigRecord cfg;
  cfg.changeTime = GetParam().changeTime;
  cfg.callTime = 10;
  cfg.selectMode = 2;
  cfg.lineVoltageType = 0;
  cfg.outLineSelectMode = 0;
  cfg.dialDetectTime = 0;
  EXPECT_EQ(box::BuildBoxMessage(GetParam().kind, 0, cfg), GetParam().bytes);
}

// The literals are split after \x03 because a hex escape takes in every hex digit that follows, so
// "\x0358" would be read as one character.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxCommandBytes,
    ::testing::Values(CommandCase{"RoutingConfigured", 1, 10, "\x02S00:101002000\x03" "58\xFF"},
                      CommandCase{"RoutingToFaxMachine", 0, 10, "\x02S00:101001000\x03" "5;\xFF"},
                      CommandCase{"LineRelease", 6, 10, "\x02\x53\x30\x31\x3A\x30\x03\x35\x3B\xFF"},
                      CommandCase{"Ack", 2, 10, "\x06"},
                      CommandCase{"Nak", 3, 10, "\x15"},
                      CommandCase{"UnknownKind", 4, 10, ""}),
    [](const ::testing::TestParamInfo<CommandCase>& i) { return std::string(i.param.name); });

// Each field has its width in the setting command; a stored value outside its setting's values goes as the
// default (the record keeps it), a value inside goes as it is.
TEST(BoxSettingCommand, FieldsOutsideTheirValuesGoAsTheirDefaults) {
  using R = config::ConfigRecord;
  // Of the nine digits after "S00:" the first two are changeTime, the next two callTime, the sixth
  // selectMode, then lineVoltageType, outLineSelectMode and dialDetectTime. For example,
  // changeTime 99 gives 991002000.
  struct Case {
    uint8_t R::*field;
    uint8_t stored;
    const char* configured;  // the text of the routing command with the configured mode
  } cases[] = {
      {&R::selectMode, 7, "S00:101002000"},        {&R::selectMode, 3, "S00:101003000"},
      {&R::changeTime, 255, "S00:101002000"},      {&R::changeTime, 0, "S00:101002000"},
      {&R::changeTime, 99, "S00:991002000"},       {&R::callTime, 100, "S00:101002000"},
      {&R::callTime, 0, "S00:100002000"},          {&R::lineVoltageType, 12, "S00:101002000"},
      {&R::lineVoltageType, 9, "S00:101002900"},   {&R::outLineSelectMode, 2, "S00:101002000"},
      {&R::outLineSelectMode, 1, "S00:101002010"}, {&R::dialDetectTime, 7, "S00:101002000"},
      {&R::dialDetectTime, 6, "S00:101002006"},
  };
  // Each round starts from a fresh record and changes one field, so the other digits show the
  // defaults. Zero is outside the range for changeTime, which goes as 10, but valid for callTime,
  // which goes as 00.
  for (const Case& c : cases) {
    R cfg;
    cfg.*c.field = c.stored;
    EXPECT_EQ(box::BuildBoxMessage(1, 0, cfg), box::FrameBoxText(c.configured)) << c.configured << " " << int(c.stored);
  }
}

TEST(BoxFrame, CheckNibblesAboveNineUseTheCharactersAfterNine) {
  // The check byte is the XOR of the text and the closing \x03: AC ^ 03 = AF. Each nibble is then
  // added to 0x30, so A becomes 3A (':') and F becomes 3F ('?'), not the letters of hex notation.
  EXPECT_EQ(box::CheckByte("\xAC"), 0xAF);
  EXPECT_EQ(box::FrameBoxText("\xAC"), "\x02\xAC\x03\x3A\x3F\xFF");
}

TEST(CallerFilePart, KeepsOnlyLettersAndDigits) {
  EXPECT_EQ(box::CallerFilePart("S0312345678"), "S0312345678");
  // Other characters are replaced one for one by an underscore, not dropped, so the length stays
  // the same and no path separator or dot gets into a file name.
  EXPECT_EQ(box::CallerFilePart("S../x\\y:@.z"), "S___x_y___z");
  EXPECT_EQ(box::CallerFilePart("S03\x01" "1"), "S03_1");
  EXPECT_EQ(box::CallerFilePart("S東京"), "S______");  // each UTF-8 byte
}

// ---------------------------------------------------------------- on the dialog

class Box : public orva_test::PortFixture {
 protected:
  // The port must be open for the answers to be written, and monitoring must be on or each
  // notification would be refused with a NAK.
  void SetUp() override {
    PortFixture::SetUp();
    ASSERT_TRUE(dlg().ports().OpenPort(0));
    st().g_monitoring = 1;
    ClearLines();
  }
  box::BoxProtocol& bx() { return dlg().box(); }
  // Timer armed now? (KillTimer tells; the timer is gone afterwards.)
  bool TimerArmed(uint32_t id) { return plat::KillTimer(dlg().hwnd(), id); }
  std::string Notify(char type, const std::string& len, const std::string& digits) {
    return "\x02R00:"s + type + len + digits + "\xFF";
  }
};

// A frame as the box sends it, the area code configured at that moment and the caller string
// expected from both.
struct NotifyCase {
  const char* name;
  std::string frame;
  std::string areaNo;
  std::string caller;
};

class BoxNotification : public Box, public ::testing::WithParamInterface<NotifyCase> {};

// The area code is set before the frame goes in, since it is applied while the number is being
// decoded.
TEST_P(BoxNotification, GivesTheCallerString) {
  dlg().cfg().areaNo = GetParam().areaNo;
  FromBox(GetParam().frame);
  EXPECT_EQ(st().callerString, GetParam().caller);
  EXPECT_EQ(ToBox(), "\x06") << "accepted while monitoring";
}

// After "R00:" come the call type, two length characters and the number. In 103045 type 1 with
// length 03 gives R045. The length counts characters before non-digits are dropped, so 0-5 gives
// R05, and it uses low nibbles, so "@B" means 02. For local calls the area code goes in front
// unless the number already starts with it. Without one, prefixes are cut: 184 and 186 alone, 001
// alone, 0091 and plain 00 with the two digits after them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxNotification,
    ::testing::Values(
        NotifyCase{"PublicLine", "\x02R00:103045\xFF", "", "R045"},
        NotifyCase{"NonDigitShortensTheNumber", "\x02R00:1030-5\xFF", "", "R05"},
        NotifyCase{"LengthPastTheText", "\x02R00:1094\xFF", "", "R4"},
        NotifyCase{"LengthUsesLowNibbles", "\x02R00:1@B123\xFF", "", "R12"},
        NotifyCase{"NoNumber", "\x02R00:100\xFF", "", "RGuest"},
        NotifyCase{"SingleZero", "\x02R00:1010\xFF", "", "RGuest"},
        NotifyCase{"SingleSeven", "\x02R00:1017\xFF", "", "R7"},
        NotifyCase{"OtherCallType", "\x02R00:203123\xFF", "", "O123"},
        NotifyCase{"LocalWithAreaCode", "\x02R00:0100312345678\xFF", "03", "S0312345678"},
        NotifyCase{"LocalAreaInserted", "\x02R00:0072345678\xFF", "03", "S032345678"},
        NotifyCase{"Local184NoArea", "\x02R00:0131840312345678\xFF", "", "S0312345678"},
        NotifyCase{"Local184AreaFirst", "\x02R00:0131840312345678\xFF", "03", "S031840312345678"},
        NotifyCase{"Local186NoArea", "\x02R00:0051860\xFF", "", "S0"},
        NotifyCase{"Local0091", "\x02R00:01100912345678\xFF", "", "S45678"},
        NotifyCase{"Local001", "\x02R00:0080011234\xFF", "", "S1234"},
        NotifyCase{"Local00", "\x02R00:00800441234\xFF", "", "S1234"},
        NotifyCase{"Local0091Short", "\x02R00:0040091\xFF", "", "S"},
        NotifyCase{"LocalEmpty", "\x02R00:000\xFF", "", "S"},
        NotifyCase{"NoNumberReason", "\x02R01:ACDB\xFF", "", "RGuest"},
        NotifyCase{"ShortReason", "\x02R01:A\xFF", "", "RGuest"}),
    [](const ::testing::TestParamInfo<NotifyCase>& i) { return std::string(i.param.name); });

TEST_F(Box, NotificationTraces) {
  // No area code is set here, so the traced caller is S2345678 without a prefix.
  FromBox("\x02R00:0072345678\xFF");
  EXPECT_TRUE(Traced("[受信]ローカル発信"));
  EXPECT_TRUE(Traced("    取得電話番号 7:2345678"));
  EXPECT_TRUE(Traced("[受信] 発信 電話番号:S2345678"));
  EXPECT_TRUE(Traced("MAC Write[3]:\x06"));
  FromBox("\x02R00:1000\xFF");
  EXPECT_TRUE(Traced("    電話番号非通知2"));
  FromBox("\x02R00:\x7F" "000\xFF");
  EXPECT_TRUE(Traced("[受信]その他(7F)"));
  FromBox("\x02R01:AA2B\xFF");
  EXPECT_TRUE(Traced("[受信]電文異常"));
  // Four reason characters that match no known reason are traced as their hex codes: XYZW appears
  // as 58,59,5A,57.
  FromBox("\x02R01:XYZW\xFF");
  EXPECT_TRUE(Traced("[受信]番号非通知　その他(58,59,5A,57)"));
}

// Follows notifyHandshake through its cycle: the refusal sets 1 and starts timer 160, the box's
// ACK makes it 2, the next tick sends the configured routing, turns monitoring on again and stops
// the timer, and the second ACK returns it to 0.
TEST_F(Box, RefusalArmsTheResynchronisationUntilTheBoxAnswers) {
  st().g_monitoring = 0;
  FromBox("\x02R00:103045\xFF");
  EXPECT_EQ(ToBox(), "\x15");
  EXPECT_EQ(st().notifyHandshake, 1);
  // Every 3 s the routing to the fax machine, until the box acknowledges.
  loop().Advance(3000);
  EXPECT_EQ(ToBox(), "\x02S00:101001000\x03" "5;\xFF");
  loop().Advance(3000);
  EXPECT_EQ(ToBox(), "\x02S00:101001000\x03" "5;\xFF");
  FromBox("\x06");
  EXPECT_EQ(st().notifyHandshake, 2);
  EXPECT_EQ(bx().boxReply(), 6);
  loop().Advance(3000);
  EXPECT_EQ(ToBox(), "\x02S00:101002000\x03" "58\xFF");
  EXPECT_EQ(st().g_monitoring, 1);
  EXPECT_FALSE(TimerArmed(160));
  FromBox("\x06");
  EXPECT_EQ(st().notifyHandshake, 0);
}

TEST_F(Box, SettingsOpenAndUnknownCodeRefuse) {
  st().configOpen = 1;
  FromBox("\x02R00:103045\xFF");
  EXPECT_EQ(ToBox(), "\x15");
  // TimerArmed also kills the timer, so the check at the end can succeed only if the second
  // refusal starts it again.
  EXPECT_TRUE(TimerArmed(160));
  st().configOpen = 0;
  st().notifyHandshake = 0;
  // The code after R is read as a decimal number and traced in hex, hence 10 appears as 0A.
  FromBox("\x02R10:\xFF");
  EXPECT_TRUE(Traced("[受信]処理コード不定[0A]"));
  EXPECT_EQ(ToBox(), "\x15");
  EXPECT_EQ(st().notifyHandshake, 1);
  EXPECT_TRUE(TimerArmed(160));
}

TEST_F(Box, RingsCountedToTheLimitStartThePerCallInitialisation) {
  dlg().cfg().ringMax = 3;
  FromBox("RING\r\n");
  EXPECT_TRUE(Traced("MODEM EVENT:RING\r\n  1 / 3"));
  EXPECT_TRUE(Traced("---RING--- RING カウント未達成[1/3]"));
  // Two pauses of 5 s add up to more than the 6 s supervision, so the count reaches 2 only because
  // the second ring restarted it.
  loop().Advance(5000);
  FromBox("RING\r\n");
  loop().Advance(5000);
  EXPECT_EQ(st().ringCount, 2) << "each ring restarts the 6 s supervision";
  FromBox("RING\r\n");
  EXPECT_TRUE(Traced("---RING--- RING 確定 3"));
  EXPECT_EQ(st().ringConfirmed, 1);
  EXPECT_EQ(st().ringCount, 0);
  EXPECT_EQ(st().modemState, 1);
  // Timer 201 starts the preparation of the call, and the ring supervision 1001 is stopped because
  // the count has served its purpose.
  EXPECT_TRUE(TimerArmed(201));
  EXPECT_FALSE(TimerArmed(1001));
  // While the call is being prepared further rings are counted and traced as handled.
  st().modemState = 0;
  // A limit of 1 would confirm this ring at once, but ringConfirmed is still set from before, so
  // it is traced as already handled and timer 201, killed by the check above, is not started
  // again.
  dlg().cfg().ringMax = 1;
  FromBox("RING\r\n");
  EXPECT_TRUE(Traced("---RING--- 着信処理中 1"));
  EXPECT_FALSE(TimerArmed(201));
}

TEST_F(Box, RingSupervisionClearsTheCountAfterSixSeconds) {
  dlg().cfg().ringMax = 3;
  FromBox("RING\r\n");
  FromBox("RING\r\n");
  // No time passes between the rings, so this is exactly 6 s after the last one. The trace gives
  // the count before it is cleared.
  loop().Advance(6000);
  EXPECT_TRUE(Traced("RING 停止 2"));
  EXPECT_EQ(st().ringCount, 0);
  EXPECT_FALSE(TimerArmed(1001)) << "one-shot";
}

TEST_F(Box, RingsThatDoNotCount) {
  // With a limit of 1 a single counted ring would be confirmed immediately, so the zeros at the
  // end show that none of these rings was counted.
  dlg().cfg().ringMax = 1;
  st().configOpen = 1;
  FromBox("RING\r\n");
  EXPECT_TRUE(Traced("---RING--- 設定画面オープン中"));
  EXPECT_EQ(st().notifyHandshake, 1);
  EXPECT_TRUE(TimerArmed(160));
  st().configOpen = 0;
  st().g_monitoring = 0;
  FromBox("RING\r\n");
  EXPECT_TRUE(Traced("---RING--- ＦＡＸ未監視中"));
  st().g_monitoring = 1;
  st().g_lineInUse = 1;
  FromBox("RING\r\n");
  EXPECT_TRUE(Traced("---RING--- モデムオフフック中？"));
  st().g_lineInUse = 0;
  FromBox("\x06RING\r\n");  // right behind an ACK: the line starts with the ACK byte
  EXPECT_EQ(st().ringCount, 0);
  EXPECT_EQ(st().ringConfirmed, 0);
}

TEST_F(Box, AnswersToEachRequester) {
  // Receives what is posted to the settings dialog, so both the messages and their order can be
  // compared.
  orva_test::Recorder settings(loop());
  st().settingsRequester = settings.hwnd();

  // Line release acknowledged: supervision 130 stops, hang-up timer 132 starts.
  bx().SendBoxCommand(box::kLineRelease, 0);
  // Releasing the line is the one command here whose ACK leads on to the hang-up timer, so the
  // reply is judged by the last command sent.
  EXPECT_EQ(ToBox(), "\x02S01:0\x03" "5;\xFF");
  EXPECT_TRUE(Traced("MAC Write[7]:\x02S01:0\x03" "5;\xFF"));
  EXPECT_EQ(ControlText(1005), "\x02S01:0\x03" "5;\xFF");
  FromBox("\x06");
  EXPECT_TRUE(Traced("MACHINE RecvRet[6] :ACK"));
  EXPECT_FALSE(TimerArmed(130));
  EXPECT_TRUE(TimerArmed(132));

  // ACK after another command starts nothing.
  bx().SendBoxCommand(box::kRouteConfigured, 0);
  FromBox("\x06");
  // Timer 132 was killed by the check after the first ACK, so it could be armed here only by this
  // second one.
  EXPECT_FALSE(TimerArmed(132));

  // Settings dialog requests: success and refusal posted back with the request code.
  st().g_boxRequestCode = 20;
  FromBox("\x06");
  st().g_boxRequestCode = 21;
  FromBox("\x15");
  EXPECT_TRUE(Traced("MACHINE RecvRet[1] :NAK"));
  EXPECT_TRUE(Traced("回線操作中のため設定画面[Code:21]での操作は行えない"));
  EXPECT_EQ(st().g_boxRequestCode, 0);
  // This is the NAK byte, 0x15 or 21 in decimal. That it equals the request code 21 used above is
  // a coincidence.
  EXPECT_EQ(bx().boxReply(), 21);
  ASSERT_EQ(settings.posted.size(), 2u);
  EXPECT_EQ(settings.posted[0], (std::array<int64_t, 3>{core::WM_APP_SETTINGS, 20, 1}));
  EXPECT_EQ(settings.posted[1], (std::array<int64_t, 3>{core::WM_APP_SETTINGS, 21, 0}));

  // Host settings request: ACK opens the settings at once (timer 31), NAK refuses it.
  st().g_configPending = 1;
  FromBox("\x06");
  EXPECT_EQ(st().g_configPending, 0);
  EXPECT_TRUE(TimerArmed(31));
  st().g_configPending = 1;
  FromBox("\x15");
  EXPECT_EQ(st().g_configPending, 0);
  // The earlier check killed timer 31, so this shows that the refusal did not start it again.
  EXPECT_FALSE(TimerArmed(31));

  // A NAK leaves the hand-shake alone.
  st().notifyHandshake = 1;
  FromBox("\x15");
  EXPECT_EQ(st().notifyHandshake, 1);
}

TEST_F(Box, SettingCommandsSetMonitoringWhenBuilt) {
  // SetUp has opened this port already, and opening it a second time must still report success.
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  bx().SendBoxCommand(box::kRouteToFaxMachine, 0);
  EXPECT_EQ(st().g_monitoring, 0);
  EXPECT_EQ(st().lastBoxCommand, 0);
  EXPECT_TRUE(Traced("MAC Write[1]:\x02S00:101001000\x03" "5;\xFF"));
  // With the port closed nothing can be written, so the change of g_monitoring below can only come
  // from building the command.
  dlg().ports().ClosePort(0);
  bx().SendBoxCommand(box::kRouteConfigured, 0);
  EXPECT_EQ(st().g_monitoring, 1) << "set even though the port is closed and nothing was written";
}

}  // namespace
