// Error correction: the HDLC frames taken from the modem's page data, and whole ECM calls on the VirtualLoop
// (PPR for the frames that did not arrive, a PPS repeated after MCF, CTC with its long training, RR).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fax/ecm_frames.h"
#include "fax/hdlc.h"
#include "fax/page_file.h"
#include "fax_harness.h"

namespace faxtest {
namespace {

// The sender's side of the bit stream, written independently of the receiver: LSB first, a zero after five
// ones inside a frame, flags around each frame.
class BitStream {
 public:
  // Goes straight through Bit, because a flag's six ones in a row must reach the line without a
  // stuffed zero. Clearing ones_ makes the next frame count its ones from zero.
  void Flag() {
    for (int i = 0; i < 8; ++i) Bit((0x7E >> i) & 1);
    ones_ = 0;
  }
  // The FCS covers the frame as given and goes out low byte first. Spoiling flips only its lowest
  // bit, so the content still arrives intact and just the check fails. The closing flag also opens
  // the next frame; the caller has to send a Flag before the first one.
  void Frame(const std::string& frame, bool spoilFcs = false) {
    std::string f = frame;
    const uint16_t fcs = fax::HdlcFcs(reinterpret_cast<const uint8_t*>(f.data()), f.size()) ^ (spoilFcs ? 1 : 0);
    f.push_back(static_cast<char>(fcs & 0xFF));
    f.push_back(static_cast<char>(fcs >> 8));
    for (char c : f) {
      for (int i = 0; i < 8; ++i) {
        const int b = (static_cast<uint8_t>(c) >> i) & 1;
        Bit(b);
        ones_ = b ? ones_ + 1 : 0;
        // The FCS bytes are stuffed like the rest, and the count runs across byte borders: two FF
        // bytes go out as 11111 0 11111 0 11111 0 1.
        if (ones_ == 5) {
          Bit(0);
          ones_ = 0;
        }
      }
    }
    Flag();
  }
  // Fills the last byte with zeros, since the stream is handed over in whole bytes. The padding
  // stays in the stream, so call this after the last frame.
  std::string Bytes() {
    while (bits_ % 8 != 0) Bit(0);
    return out_;
  }

 private:
  void Bit(int b) {
    // A byte is added when its first bit arrives, and bits_ % 8 then puts the earliest bit lowest.
    // After one Flag the stream is the single byte 0x7E.
    if (bits_ % 8 == 0) out_.push_back('\0');
    if (b) out_.back() = static_cast<char>(out_.back() | (1 << (bits_ % 8)));
    ++bits_;
  }
  std::string out_;
  size_t bits_ = 0;
  int ones_ = 0;
};

// The number takes one byte, so a block can hold frames 0 to 255. The data may be shorter than 256
// bytes or empty.
std::string Fcd(int number, const std::string& data) {
  return std::string("\xFF\x03\x06", 3) + static_cast<char>(number) + data;
}

// One transmission: the listed frames of `frames` (numbers as given), a spoiled copy of `spoiled`, three RCPs.
std::string Transmission(const std::vector<std::string>& frames, const std::vector<int>& send, int spoiled = -1) {
  BitStream s;
  for (int i = 0; i < 20; ++i) s.Flag();
  for (int n : send) {
    // The spoiled copy goes directly before the good one of the same number, and only if that
    // number is in send. The numbers also index frames, so each must be below frames.size().
    if (n == spoiled) s.Frame(Fcd(n, frames[n]), true);
    s.Frame(Fcd(n, frames[n]));
  }
  for (int i = 0; i < 3; ++i) s.Frame(std::string("\xFF\x03\x86", 3));
  return s.Bytes();
}

// The last piece keeps its short length: 600 bytes give 256, 256 and 88. Empty data gives no
// pieces. A size of zero would never advance the loop.
std::vector<std::string> Split(const std::string& data, size_t size) {
  std::vector<std::string> out;
  for (size_t at = 0; at < data.size(); at += size) out.push_back(data.substr(at, size));
  return out;
}

// The last byte is one less than the number of frames, so that 256 still fits: 3 frames are sent
// as 2. Valid counts are 1 to 256.
std::string Pps(uint8_t fcf2, int page, int block, int frames) {
  return std::string("\xFF\x13\xBF", 3) + static_cast<char>(fcf2) + static_cast<char>(page) +
         static_cast<char>(block) + static_cast<char>(frames - 1);
}

std::string EcmDcs() {
  std::string dcs = DcsFrame(8, true);
  // The plain DCS ends at index 5. Its top bit announces a further octet, and that octet's 0x04
  // selects error correction with 256-byte frames, the size the tests pass to Split.
  dcs[5] = static_cast<char>(dcs[5] | 0x80);
  return dcs + '\x04';
}

TEST(EcmFrames, FramesComeOutOfTheBitStreamWhateverTheirContentAndSplit) {
  // The check sequence of ITU-T: "123456789" gives 0x906E.
  EXPECT_EQ(fax::HdlcFcs(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x906E);
  // The contents are the hard cases for stuffing: a long run of ones, the flag pattern as data,
  // five ones at either end of the pair 1F F8, and a frame without data.
  const std::vector<std::string> frames = {Fcd(0, std::string(256, '\xFF')), Fcd(1, std::string(40, '\x7E')),
                                           Fcd(2, std::string("\x1F\xF8\x10\x03\x3F", 5)), Fcd(3, "")};
  BitStream s;
  s.Flag();
  s.Flag();
  for (const auto& f : frames) s.Frame(f);
  s.Frame(frames[1], true);
  const std::string bytes = s.Bytes();
  // Pushing one byte, seven bytes or everything at once must give the same frames, so the receiver
  // has to keep its bit position, ones count and partial frame between calls.
  for (size_t chunk : {size_t{1}, size_t{7}, bytes.size()}) {
    fax::HdlcBitReceiver rx;
    std::vector<std::pair<std::string, bool>> got;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      const std::string part = bytes.substr(at, chunk);
      rx.Push(reinterpret_cast<const uint8_t*>(part.data()), part.size(),
              [&](const std::string& f, bool good) { got.emplace_back(f, good); });
    }
    // Four good frames and the spoiled copy, which is delivered too but marked bad. The doubled
    // opening flag and the zero padding at the end must not produce frames of their own. The
    // content compared below comes without its FCS.
    ASSERT_EQ(got.size(), 5u) << "chunk " << chunk;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(got[i].first, frames[i]) << "frame " << i << ", chunk " << chunk;
      EXPECT_TRUE(got[i].second);
    }
    EXPECT_FALSE(got[4].second) << "a bad check sequence";
  }
  // Seven ones abort the frame being received; the next frame after a flag is whole.
  BitStream a;
  a.Flag();
  std::string abortStream = a.Bytes();
  // Appended as raw bytes, so no zeros are stuffed: each FF already puts at least eight ones in a
  // row on the line.
  abortStream += std::string("\xFF\x03\xFF\x01", 4);  // starts like a frame, then ones
  BitStream b;
  b.Flag();
  b.Frame(frames[3]);
  abortStream += b.Bytes();
  fax::HdlcBitReceiver rx;
  std::vector<std::string> good;
  // Collects only frames with a good check, so the test accepts the aborted one being either
  // reported as bad or dropped.
  rx.Push(reinterpret_cast<const uint8_t*>(abortStream.data()), abortStream.size(), [&](const std::string& f, bool ok) {
    if (ok) good.push_back(f);
  });
  EXPECT_EQ(good, std::vector<std::string>{frames[3]});
}

class EcmCall : public ::testing::Test {
 protected:
  // Queues the opening that the ECM tests share: TSI, a DCS that selects ECM, and a clean training
  // of zeros. Each test appends its blocks behind these events before it rings, so the order of
  // the pushes is the order of the call.
  void SetUp() override {
    ASSERT_TRUE(h.Initialise()) << h.TraceDump();
    h.dlg->cfg().faxEcm = 1;
    h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
    h.modem->remote.push_back(FrameEvent(EcmDcs()));
    h.modem->remote.push_back(DataEvent(std::string(1800, '\0')));
  }

  // The answers sent after the CFR, by FCF.
  std::vector<int> Answers() const {
    std::vector<int> out;
    bool afterCfr = false;
    for (const auto& f : h.modem->sentFrames) {
      if (f.size() < 3) continue;
      const int fcf = static_cast<uint8_t>(f[2]);
      // Tested before the flag is set, so the CFR that starts the list is not in it.
      if (afterCfr) out.push_back(fcf);
      if (fcf == 0x84) afterCfr = true;
    }
    return out;
  }
  // Searches from the end and returns the bytes after the FCF, which are the map of frames asked
  // for; empty if no PPR was sent.
  std::string LastPpr() const {
    for (auto it = h.modem->sentFrames.rbegin(); it != h.modem->sentFrames.rend(); ++it)
      if (it->size() >= 3 && static_cast<uint8_t>((*it)[2]) == 0xBC) return it->substr(3);
    return {};
  }
  std::vector<std::string> PageData() {
    const auto files = h.Files("faxtmp");
    if (files.size() != 1) return {};
    const std::string file = h.ReadFile(files[0]);
    std::vector<std::string> pages;
    // Follows the page chain: the first header is at 32, each is 16 bytes, the length at +8
    // includes the header and the offset at +12 leads to the next page, 0 after the last. A length
    // of 616 thus means 600 bytes of data. The size test keeps a truncated file from being read
    // past its end.
    for (uint32_t off = 32; off != 0 && off + 16 <= file.size();) {
      const auto* p = reinterpret_cast<const uint8_t*>(file.data() + off);
      pages.push_back(file.substr(off + 16, fax::GetLe32(p + 8) - 16));
      off = fax::GetLe32(p + 12);
    }
    return pages;
  }

  FaxHarness h;
};

TEST_F(EcmCall, MissingFramesAreAskedForAgainAndThePageIsStoredInFrameOrder) {
  // 400 lines of 30 bits plus the end of page make 1509 bytes: five full frames and one of 229, so
  // n is 6.
  const std::string page = WhitePage(400, 1);
  const auto frames = Split(page, 256);
  ASSERT_GE(frames.size(), 5u);
  std::vector<int> first;
  for (int n = 0; n < static_cast<int>(frames.size()); ++n)
    if (n != 1) first.push_back(n);
  const int n = static_cast<int>(frames.size());
  h.modem->remote.push_back(DataEvent(Transmission(frames, first, 3)));  // 1 lost, 3 spoiled then whole
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 0, 0, n)));
  h.modem->remote.push_back(DataEvent(Transmission(frames, {1})));
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 0, 0, 1)));  // counts only the frames sent again
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring('R', "0451234567");
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; })) << h.TraceDump();
  // The last octet is 0x84: 0x80 as in a DIS without the option, plus 0x04 for ECM.
  EXPECT_EQ(h.modem->sentFrames[1].substr(0, 7), std::string("\xFF\x13\x80\x00\x6E\xAA\x84", 7)) << "DIS offers ECM";
  EXPECT_EQ(Answers(), (std::vector<int>{0xBC, 0x8C}));
  // One bit per frame for all 256, lowest bit first: frame n is bit n % 8 of byte n / 8. Frame 3
  // is not set, because its whole copy followed the spoiled one.
  std::string map(32, '\0');
  map[0] = 0x02;  // frame 1
  EXPECT_EQ(LastPpr(), map);
  EXPECT_EQ(PageData(), std::vector<std::string>{page});
  // One receive for the block and one for the frame sent again, both with the short training.
  EXPECT_EQ(std::count(h.modem->commands.begin(), h.modem->commands.end(), "AT+FRM=146"), 2);
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_EQ(h.capture->hostStatus.back(), (std::pair<int64_t, int64_t>{11, 10})) << h.TraceDump();
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_EQ(h.fs().pagesConfirmed, 1);
}

TEST_F(EcmCall, PartialPagesRepeatedPpsCtcAndRr) {
  const std::string page1 = WhitePage(300, 2), page2 = WhitePage(130, 3);
  // Page 1 has 1172 bytes, cut at 600, so its first block ends in a frame of only 88 bytes. The
  // second block must be joined right behind those, not at a multiple of 256.
  const auto a = Split(page1.substr(0, 600), 256), b = Split(page1.substr(600), 256), c = Split(page2, 256);
  // Page 1 in two blocks; the sender misses the MCF of the first and repeats its PPS (no carrier for the data).
  h.modem->remote.push_back(DataEvent(Transmission(a, {0, 1, 2})));
  h.modem->remote.push_back(FrameEvent(Pps(0x00, 0, 0, 3)));
  // The receiver is already listening for block 1 when block 0's PPS comes again. It has to repeat
  // the MCF without storing block 0 a second time.
  h.modem->remote.push_back(ResultEvent("+FCERROR"));
  h.modem->remote.push_back(FrameEvent(Pps(0x00, 0, 0, 3)));
  std::vector<int> allB;
  for (int n = 0; n < static_cast<int>(b.size()); ++n) allB.push_back(n);
  h.modem->remote.push_back(DataEvent(Transmission(b, allB)));
  h.modem->remote.push_back(FrameEvent(Pps(0x4E, 0, 1, static_cast<int>(b.size()))));
  // Page 2: its frame 0 does not get through; RR has the PPR repeated; after CTC the sender trains long.
  std::vector<int> restC;
  for (int n = 1; n < static_cast<int>(c.size()); ++n) restC.push_back(n);
  h.modem->remote.push_back(DataEvent(Transmission(c, restC)));
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 1, 0, static_cast<int>(c.size()))));
  h.modem->remote.push_back(ResultEvent("+FCERROR"));
  h.modem->remote.push_back(FrameEvent(std::string("\xFF\x13\x6F", 3)));  // RR
  h.modem->remote.push_back(ResultEvent("+FCERROR"));
  h.modem->remote.push_back(FrameEvent(std::string("\xFF\x13\x13\x00\x20", 5)));  // CTC at 14,400
  h.modem->remote.push_back(DataEvent(Transmission(c, {0})));
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 1, 0, 1)));
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring('R', "0451234567");
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; })) << h.TraceDump();
  // In order: MCF for block 0, MCF for its repeated PPS, MCF for block 1, PPR for page 2, the PPR
  // repeated after RR, CTR, and MCF once frame 0 has arrived.
  EXPECT_EQ(Answers(), (std::vector<int>{0x8C, 0x8C, 0x8C, 0xBC, 0xBC, 0xC4, 0x8C})) << h.TraceDump();
  EXPECT_EQ(PageData(), (std::vector<std::string>{page1, page2}));
  EXPECT_TRUE(h.HasTrace("ST10033:確定済みブロックの PPS ->MCF 再送")) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("ST10033:RR 受信 ->PPR 再送"));
  // The block after CTR trains long: the rate's training command, then the short one again.
  const auto& cmds = h.modem->commands;
  // Includes the receives that end in +FCERROR, so the six short ones are three blocks and three
  // silences.
  std::vector<std::string> receives;
  for (const auto& cmd : cmds)
    if (cmd.rfind("AT+FRM=", 0) == 0) receives.push_back(cmd);
  EXPECT_EQ(receives, (std::vector<std::string>{"AT+FRM=145", "AT+FRM=146", "AT+FRM=146", "AT+FRM=146",
                                                "AT+FRM=146", "AT+FRM=146", "AT+FRM=146", "AT+FRM=145"}));
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_EQ(h.fs().g_pagesReceived, 2);
  EXPECT_EQ(h.capture->hostStatus.back(), (std::pair<int64_t, int64_t>{11, 10}));
}

TEST_F(EcmCall, ABlockWhoseTrainingIsMissedIsWaitedForAndAskedForWhole) {
  const auto frames = Split(WhitePage(150, 4), 256);
  const int n = static_cast<int>(frames.size());
  std::vector<int> all;
  for (int i = 0; i < n; ++i) all.push_back(i);
  // The modem hears nothing for 30 s (longer than the watchdog's 16 s), then the sender's PPS (V.21).
  h.modem->remote.push_back(ResultEvent("+FCERROR", 30000));
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 0, 0, n)));
  h.modem->remote.push_back(DataEvent(Transmission(frames, all)));
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 0, 0, n)));
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring('R', "0451234567");
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; })) << h.TraceDump();
  EXPECT_FALSE(h.HasTrace("処理タイムアウト 9999")) << h.TraceDump();
  EXPECT_TRUE(h.HasTrace("ST10031:ECM ブロックの搬送波待ち (最長 47 秒)")) << h.TraceDump();
  EXPECT_EQ(Answers(), (std::vector<int>{0xBC, 0x8C}));
  // Every one of the 3 frames is asked for: (1 << 3) - 1 = 7. The comparison covers the map's
  // first byte, so it holds for up to 8 frames.
  EXPECT_EQ(LastPpr().substr(0, 1), std::string(1, static_cast<char>((1 << n) - 1)));
  EXPECT_EQ(PageData(), std::vector<std::string>{WhitePage(150, 4)});
}

TEST_F(EcmCall, EorWithFramesMissingEndsTheCallWithoutTheIncompletePage) {
  const auto frames = Split(WhitePage(150, 5), 256);
  const int n = static_cast<int>(frames.size());
  h.modem->remote.push_back(DataEvent(Transmission(frames, {0})));
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 0, 0, n)));
  // The sender does not send the missing frames after the PPR but gives up with EOR, which the
  // receiver answers with DCN (0xFB).
  h.modem->remote.push_back(ResultEvent("+FCERROR"));
  h.modem->remote.push_back(FrameEvent(std::string("\xFF\x13\xCF\x2E", 4)));  // EOR-EOP
  h.Ring('R', "0451234567");
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_EQ(Answers(), (std::vector<int>{0xBC, 0xFB})) << h.TraceDump();
  EXPECT_EQ(h.fs().g_pagesReceived, 0);
  EXPECT_TRUE(std::find(h.capture->hostStatus.begin(), h.capture->hostStatus.end(),
                        std::pair<int64_t, int64_t>{90, 10010}) != h.capture->hostStatus.end());
  EXPECT_TRUE(h.HasTrace("Error FAX File Delete")) << h.TraceDump();
}

// A rate at which every frame is damaged cannot be mended by asking again: a call that takes error correction
// has a bad training answered with FTT, so the sender steps down before its pages.
TEST(EcmTraining, ABadTrainingIsAnsweredWithFttWhenTheCallTakesEcm) {
  // Uses a harness of its own, because the fixture has already queued a clean training.
  FaxHarness h;
  ASSERT_TRUE(h.Initialise()) << h.TraceDump();
  h.dlg->cfg().faxEcm = 1;
  const std::string page = WhitePage(100, 6);
  const auto frames = Split(page, 256);
  std::vector<int> all;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) all.push_back(i);
  h.modem->remote.push_back(FrameEvent(TsiFrame("0312345678")));
  h.modem->remote.push_back(FrameEvent(EcmDcs()));
  h.modem->remote.push_back(DataEvent(std::string(1800, '\x5A')));  // training of noise
  // After FTT the sender starts again from DCS. This script repeats the same rate; what counts is
  // that the second training is clean and gets no FTT.
  h.modem->remote.push_back(FrameEvent(EcmDcs()));
  h.modem->remote.push_back(DataEvent(std::string(1800, '\0')));
  h.modem->remote.push_back(DataEvent(Transmission(frames, all)));
  h.modem->remote.push_back(FrameEvent(Pps(0x2E, 0, 0, static_cast<int>(frames.size()))));
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring('R', "0451234567");
  ASSERT_TRUE(h.RunToIdle()) << h.TraceDump();
  EXPECT_EQ(h.CountTrace("-> FTT"), 1) << h.TraceDump();
  EXPECT_EQ(h.fs().g_pagesReceived, 1);
  EXPECT_EQ(h.capture->hostStatus.back(), (std::pair<int64_t, int64_t>{11, 10}));
}

// SetUp has already queued a DCS that selects ECM, so this also shows that the option decides and
// not the sender's frame.
TEST_F(EcmCall, WithoutTheOptionTheDisOffersNoEcmAndTheCallReceivesPlainPages) {
  h.dlg->cfg().faxEcm = 0;
  h.ScriptPage(WhitePage(5), 0x2F);
  h.modem->remote.push_back(FrameEvent(DcnFrame()));
  h.Ring('R', "0451234567");
  ASSERT_TRUE(h.RunUntil([&] { return h.st().callStep == 10022; })) << h.TraceDump();
  EXPECT_EQ(static_cast<uint8_t>(h.modem->sentFrames[1][6]), 0x80);
  // ScriptPage sends 40 zero bytes after the page; the stored data must stop at the end of the
  // page without them.
  EXPECT_EQ(PageData(), std::vector<std::string>{WhitePage(5)});
  EXPECT_FALSE(h.HasTrace("誤り訂正方式(ECM)で受信")) << h.TraceDump();
}

}  // namespace
}  // namespace faxtest
