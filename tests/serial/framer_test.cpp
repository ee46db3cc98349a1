// Both ports' framing rules, fed chunk by chunk as a reader thread would.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "serial/framer.h"

namespace serial {
namespace {

using Bytes = std::string;
using namespace std::string_literals;

// One callback of the sink in comparable form. Whole vectors of these are compared, so the order
// of posts and traces is checked along with their content.
struct Event {
  int code;           // 100, 101, 200, 201, 202, or 0 for a trace line
  std::string text;   // payload, or the ACK/NAK byte / buffer index as decimal
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << e.code << ":";
  // Going through unsigned char keeps 0xFF as <FF>; a signed char would be widened to a negative
  // number and print as FFFFFFFF. The readable form shows up in failure messages.
  for (unsigned char c : e.text) {
    if (c >= 0x20 && c < 0x7F) {
      os << c;
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "<%02X>", c);
      os << b;
    }
  }
  return os;
}

// Flattens each callback into an Event in call order. The vector has no lock, so a test may read
// it only while no other thread feeds the framer.
class RecordingSink : public FrameSink {
 public:
  void BoxText(std::string t) override { events.push_back({100, std::move(t)}); }
  void BoxAck(int b) override { events.push_back({101, std::to_string(b)}); }
  void ModemLine(std::string t) override { events.push_back({200, std::move(t)}); }
  void HdlcFrame(std::string f) override { events.push_back({201, std::move(f)}); }
  void PageBuffer(int i) override { events.push_back({202, std::to_string(i)}); }
  void Trace(const char* t) override { events.push_back({0, t}); }
  std::vector<Event> events;
};

void Feed(BoxFramer& f, const Bytes& b) { f.FrameReceivedBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }
void Feed(ModemFramer& f, const Bytes& b) {
  f.FrameReceivedBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

template <typename T>
std::string CaseName(const ::testing::TestParamInfo<T>& i) {
  // The name becomes part of the test's name, so it must be unique within its suite and free of
  // spaces and punctuation.
  return i.param.name;
}

// ---------------------------------------------------------------- box

struct BoxCase {
  const char* name;
  std::vector<Bytes> chunks;
  std::vector<Event> want;
};

class BoxFraming : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxFraming, PostsWhatTheBoxSaid) {
  RecordingSink sink;
  // One framer takes all chunks of a case, so a partial frame or line has to survive from one call
  // to the next.
  BoxFramer f(sink);
  for (const auto& c : GetParam().chunks) Feed(f, c);
  EXPECT_EQ(sink.events, GetParam().want);
}

// A complete frame of 12 bytes: STX (0x02), ten characters and the 0xFF end mark. Both marks stay
// in the posted text.
const Bytes kNotify = "\x02R00:1" "03045" "\xFF";

// ACK (0x06) and NAK (0x15) are reported at once as decimal 6 and 21. An ACK ahead of STX is not
// part of the frame, but one ahead of a plain line stays in that line's text. Bytes before STX,
// and bytes closed by a stray 0xFF, are dropped without an event.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxFraming,
    ::testing::Values(
        BoxCase{"FrameSplitAcrossChunks", {"\x02R00:10", "3045\xFF"}, {{100, kNotify}}},
        BoxCase{"TwoFramesInOneChunk", {kNotify + "\x02R01:ACDB\xFF"}, {{100, kNotify}, {100, "\x02R01:ACDB\xFF"}}},
        BoxCase{"AckBeforeFrameIsNotPartOfIt", {"\x06" + kNotify}, {{101, "6"}, {100, kNotify}}},
        BoxCase{"NakAlone", {"\x15"}, {{101, "21"}}},
        BoxCase{"LineAfterAckKeepsTheAck", {"\x06RING\r\n"}, {{101, "6"}, {100, "\x06RING\r\n"}}},
        BoxCase{"LineSplitAtCrLf", {"RING\r", "\n"}, {{100, "RING\r\n"}}},
        BoxCase{"StrayEndMarkThenFrame", {"junk\xFF", kNotify}, {{100, kNotify}}},
        BoxCase{"LfWithoutCrIsNotALine", {"RI\nNG"}, {}},
        BoxCase{"GarbageBeforeStxSkipped", {"ab" + kNotify}, {{100, kNotify}}}),
    CaseName<BoxCase>);

// 1280 / 12 leaves 8, so the 107th frame has 8 bytes before the wrap and 4 after it. The 300
// frames total 3600 bytes, enough to cross the wrap twice, at different offsets within a frame.
TEST(BoxFramingRing, FramesAcrossTheRingWrap) {
  RecordingSink sink;
  BoxFramer f(sink);
  // 1280 is not a multiple of the frame length, so later frames straddle the wrap.
  for (int i = 0; i < 300; ++i) Feed(f, kNotify);
  ASSERT_EQ(sink.events.size(), 300u);
  for (const auto& e : sink.events) ASSERT_EQ(e, (Event{100, kNotify}));
}

// ---------------------------------------------------------------- modem: command mode

struct ModemFixture : ::testing::Test {
  RecordingSink sink;
  std::atomic<int> training{0};
  std::atomic<int> page{0};
  // Must stay declared after the sink and both flags: members are built in order and destroyed in
  // reverse, so what the framer is given outlives it. The flags are how the tests see the framer's
  // mode.
  ModemFramer f{sink, training, page};
  // Empties the record while returning it, so the next check sees just the events that came after
  // this call.
  std::vector<Event> Take() { return std::exchange(sink.events, {}); }
};

struct ModemCase {
  const char* name;
  std::vector<Bytes> chunks;
  std::vector<Event> want;
};

// Joins the shared modem fixture with a parameter, which TestWithParam alone could not do because
// the fixture already derives from Test.
class ModemCommandMode : public ModemFixture, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(ModemCommandMode, PostsLinesAndFrames) {
  for (const auto& c : GetParam().chunks) Feed(f, c);
  EXPECT_EQ(Take(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModemCommandMode,
    ::testing::Values(
        ModemCase{"OkLine", {"\r\nOK\r\n"}, {{200, "OK"}}},
        ModemCase{"LineSplitAcrossChunks", {"\r\nCON", "NECT\r", "\n"}, {{200, "CONNECT"}}},
        ModemCase{"BareCrLfIsSilent", {"\r\n\r\n"}, {}},
        ModemCase{"SingleByteIsTraced", {"\r\nX\r\n"}, {{0, "---DBG--- GetData[58]"}}},
        ModemCase{"HighByteTracedSignExtended", {"\x80\r\n"}, {{0, "---DBG--- GetData[FFFFFF80]"}}},
        // The modem's frame, then the result: the frame's ETX is not taken again as a one-byte line.
        ModemCase{"HdlcFrameThenOk",
                  {"\xFF\x13\x80\x00\x8A\x10\x03\r\nOK\r\n"s},
                  {{201, Bytes("\xFF\x13\x80\x00\x8A\x10\x03", 7)}, {200, "OK"}}},
        ModemCase{"HdlcFrameSplitAcrossChunks",
                  {"\xFF", "\x03\x41", "\x10", "\x03"},
                  {{201, "\xFF\x03\x41\x10\x03"}}},
        // A data octet 0x10 arrives as DLE DLE: kept once, and the data pair 10 03 does not end the frame.
        ModemCase{"DoubledDleUndoubled",
                  {"\xFF\x13\x83\x10\x10\x03\x55\x10\x03"},
                  {{201, "\xFF\x13\x83\x10\x03\x55\x10\x03"}}},
        ModemCase{"DoubledDleThenEnd", {"\xFF\x03\x10\x10\x10\x03"}, {{201, "\xFF\x03\x10\x10\x03"}}},
        ModemCase{"CrLfInsideFrameIsData",
                  {"\xFF\x03\x0D\x0A\x10\x03"},
                  {{201, "\xFF\x03\x0D\x0A\x10\x03"}}}),
    CaseName<ModemCase>);

TEST_F(ModemFixture, HdlcOverflowDropsTheFrame) {
  Bytes frame = "\xFF\x03" + Bytes(126, 'A');  // 128 bytes, no end
  // The buffer is full at 128 bytes, so the three B's and the end marker come too late: they yield
  // neither a frame nor a second trace.
  Feed(f, frame + "BBB" "\x10\x03");
  EXPECT_EQ(Take(), (std::vector<Event>{{0, "Recv[FAX] 128:HDLC Buff Overflow"}}));
  // The next frame start begins a new frame.
  Feed(f, "\xFF\x03\x01\x10\x03");
  EXPECT_EQ(Take(), (std::vector<Event>{{201, "\xFF\x03\x01\x10\x03"}}));
}

// 2 + 124 + 2 bytes end exactly on the limit. The end marker is recognised before the overflow is
// reported, so the frame is posted first and the trace follows.
TEST_F(ModemFixture, FrameCompleteAtItsLastAllowedByteIsPostedAndTraced) {
  Bytes frame = "\xFF\x03" + Bytes(124, 'A') + "\x10\x03";  // exactly 128
  Feed(f, frame);
  EXPECT_EQ(Take(), (std::vector<Event>{{201, frame}, {0, "Recv[FAX] 128:HDLC Buff Overflow"}}));
}

// ---------------------------------------------------------------- modem: training check

TEST_F(ModemFixture, TrainingStartsRightAfterConnectInTheSameChunk) {
  f.Arm(ArmedMode::Training);
  Feed(f, "\r\nCONNECT\r\n" + Bytes("\x00\x00\xFF\x00\x55", 5) + "\x10\x03" "\r\nNO CARRIER\r\n");
  EXPECT_EQ(Take(), (std::vector<Event>{{200, "CONNECT"},
                                        {0, "FAX Train 終了 0x00:0003, 0xff:0001, Other:0002"},
                                        {200, "NO CARRIER"}}));
  EXPECT_EQ(training.load(), 0);
  auto c = f.GetTrainingCounts();
  EXPECT_EQ(c.zeros, 3);
  EXPECT_EQ(c.ones, 1);
  EXPECT_EQ(c.other, 2);  // the DLE of DLE ETX counts as other
  EXPECT_EQ(c.longestZeroRun, 2);
}

// A data byte 0x10 comes as DLE DLE: in a training or a frame the pair is one byte, and the 03 behind it is
// data, however the modem's reads cut the bytes.
TEST_F(ModemFixture, DoubledDleBeforeEtxIsDataAtEverySplit) {
  const Bytes trainingWire = "\r\nCONNECT\r\n" + Bytes("\x00\x10\x10\x03\x00\x10\x10\x10\x03", 9) + "\r\nNO CARRIER\r\n";
  const std::vector<Event> trained = {{200, "CONNECT"},
                                      {0, "FAX Train 終了 0x00:0002, 0xff:0000, Other:0004"},
                                      {200, "NO CARRIER"}};
  const Bytes frame = "\xFF\x13\x83\x10\x10\x03\x10\x10\x10\x03\r\nOK\r\n";
  const std::vector<Event> framed = {{201, "\xFF\x13\x83\x10\x03\x10\x10\x03"}, {200, "OK"}};
  for (const auto& [wire, want] : {std::pair{trainingWire, trained}, std::pair{frame, framed}}) {
    for (size_t i = 0; i <= wire.size(); ++i) {
      for (size_t j = i; j <= wire.size(); ++j) {
        SCOPED_TRACE("splits " + std::to_string(i) + "," + std::to_string(j) + " of " + std::to_string(wire.size()));
        f.Arm(ArmedMode::Training);
        Feed(f, wire.substr(0, i));
        Feed(f, wire.substr(i, j - i));
        Feed(f, wire.substr(j));
        ASSERT_EQ(Take(), want);
        ASSERT_EQ(training.load(), 0);
        f.Leave();
      }
    }
  }
}

// Arming waits for a CONNECT. The echoed AT command leaves it in place, whereas ERROR cancels it,
// so the CONNECT after ERROR must not start training. Leave ends a running mode and clears its
// flag.
TEST_F(ModemFixture, OtherResultDisarms) {
  f.Arm(ArmedMode::Training);
  Feed(f, "AT+FRM=96\r\n\r\nCONNECT\r\n");
  EXPECT_EQ(training.load(), 1) << "an echoed command does not disarm";
  f.Leave();
  f.Arm(ArmedMode::Training);
  Feed(f, "\r\nERROR\r\n\r\nCONNECT\r\n");
  EXPECT_EQ(training.load(), 0);
  f.Arm(ArmedMode::PageData);
  Feed(f, "\r\nCONNECT\r\n");
  EXPECT_EQ(page.load(), 1);
  f.Leave();
  EXPECT_EQ(page.load(), 0);
}

// ---------------------------------------------------------------- modem: page data

// Packs bits least significant first, as T.4 data arrive.
struct BitWriter {
  Bytes out;
  int nbits = 0;
  void Bit(int b) {
    // A new byte starts at every eighth bit, and the remainder is the position within it: a first
    // Bit(1) gives 0x01, not 0x80. Unused high bits of the last byte stay zero.
    if (nbits % 8 == 0) out.push_back('\0');
    if (b) out.back() = static_cast<char>(out.back() | (1 << (nbits % 8)));
    ++nbits;
  }
  void Zeros(int n) {
    for (int i = 0; i < n; ++i) Bit(0);
  }
  // A T.4 end-of-line code: eleven zeros and a one. It isn't aligned to a byte, so codes may start
  // at any bit.
  void Eol() {
    Zeros(11);
    Bit(1);
  }
};

struct PageFixture : ModemFixture {
  // Brings the framer into page mode and throws away the CONNECT event. A failed ASSERT here
  // leaves just this function, not the calling test.
  void Start() {
    f.Arm(ArmedMode::PageData);
    Feed(f, "\r\nCONNECT\r\n");
    ASSERT_EQ(page.load(), 1);
    Take();
  }
  // Joins the queued blocks in order. A partial block is included only if the page has ended or
  // was flushed before.
  Bytes Drain() {
    Bytes all;
    PageBlock b;
    while (f.TakePageBlock(b)) all.append(b.bytes.begin(), b.bytes.end());
    return all;
  }
};

TEST_F(PageFixture, RtcEndsThePageAtTheByteThatCompletesIt) {
  Start();
  BitWriter w;
  w.Bit(1);  // data
  w.Eol();
  // The first EOL is thereby left out of the run, which explains the trace below: seven EOLs in
  // all, six of them in the one RTC.
  w.Bit(1);  // a data bit between EOLs restarts the count
  for (int i = 0; i < 5; ++i) {
    w.Zeros(3);  // fill bits between EOLs keep the run
    w.Eol();
  }
  ASSERT_EQ(page.load(), 1) << "only five EOLs in a row so far";
  w.Zeros(3);
  w.Eol();  // sixth
  // The bits add up to 1 + 12 + 1 + 6 * 15 = 104, exactly 13 bytes, so the sixth EOL completes on
  // the last bit of a byte and nothing after it may be stored.
  const Bytes pageBytes = w.out;
  // The four zero bytes and the end marker arrive after the page is over. They must not reach the
  // page data, and the result line behind them must still be posted.
  Feed(f, pageBytes + Bytes(4, '\0') + "\x10\x03" "\r\nNO CARRIER\r\n");
  auto ev = Take();
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev[0], (Event{202, "0"}));
  EXPECT_EQ(ev[1], (Event{0, "FAX 受信 終了  [EOL:7,RTC:1(6)]"}));
  EXPECT_EQ(ev.back(), (Event{200, "NO CARRIER"}));
  EXPECT_EQ(page.load(), 0);
  EXPECT_EQ(f.RtcCount(), 1);
  EXPECT_EQ(Drain(), pageBytes);
}

TEST_F(PageFixture, EcmDataRunPastRtcCodesToTheEndOfData) {
  // Error correction: the frames' image data hold whole pages, RTC included; only DLE ETX ends the data.
  f.Arm(ArmedMode::EcmData);
  Feed(f, "\r\nCONNECT\r\n");
  ASSERT_EQ(page.load(), 1);
  Take();
  BitWriter w;
  for (int i = 0; i < 6; ++i) w.Eol();
  const Bytes data = w.out + w.out + Bytes("\x7E\x10", 2);
  Feed(f, Bytes(data.begin(), data.end() - 1) + "\x10\x10");
  EXPECT_EQ(page.load(), 1) << "RTC does not end ECM data";
  Feed(f, "\x10\x03" "\r\nNO CARRIER\r\n");
  EXPECT_EQ(page.load(), 0);
  EXPECT_EQ(f.RtcCount(), 0);
  EXPECT_EQ(Drain(), data);
  // The next plain page finds its RTC again.
  Start();
  Feed(f, w.out);
  EXPECT_EQ(page.load(), 0);
}

TEST_F(PageFixture, FullBlocksHandedOverInOrderAndNeverOverwritten) {
  Start();
  // 0xFF bytes never form an EOL. Nothing is taken while the framer fills two more blocks.
  Bytes data;
  // Sent least significant bit first, 0x80 is seven zeros and a one, short of the eleven an EOL
  // needs. No byte is 0x10 either, so nothing is taken for a DLE.
  for (int i = 0; i < 2 * 2048 + 10; ++i) data.push_back(static_cast<char>(i % 7 == 0 ? 0x80 : 0xFF));
  Feed(f, data);
  EXPECT_EQ(Take(), (std::vector<Event>{{202, "0"}, {202, "1"}}));
  EXPECT_EQ(f.QueuedBlocks(), 2u);
  // The watchdog takes the partial block under the same lock.
  EXPECT_TRUE(f.FlushPageData());
  // The posted index alternates between 0 and 1, so the 10-byte rest is announced as 0 again while
  // the first block 0 is still waiting. The queue has to keep its own copy of those bytes, as the
  // takes below show.
  EXPECT_EQ(Take(), (std::vector<Event>{{202, "0"}, {0, "FAX 受信 異常終了  [EOL:0,RTC:0(0)]"}}));
  EXPECT_EQ(page.load(), 0);
  PageBlock b;
  ASSERT_TRUE(f.TakePageBlock(b));
  EXPECT_EQ(b.bytes.size(), 2048u);
  EXPECT_EQ(b.index, 0);
  ASSERT_TRUE(f.TakePageBlock(b));
  EXPECT_EQ(b.bytes.size(), 2048u);
  EXPECT_EQ(b.index, 1);
  ASSERT_TRUE(f.TakePageBlock(b));
  EXPECT_EQ(b.bytes.size(), 10u);
  EXPECT_EQ(Bytes(b.bytes.begin(), b.bytes.end()), data.substr(4096));
  EXPECT_FALSE(f.TakePageBlock(b));
  // Flushing reports whether a page was in progress, so a repeated call is harmless and returns
  // false.
  EXPECT_FALSE(f.FlushPageData()) << "nothing to flush once the page ended";
}

TEST_F(PageFixture, HandOverWhileTheReaderRunsLosesNothing) {
  Start();
  Bytes data;
  // 0xFE and 0x80 give at most seven zero bits in a row and contain no DLE, so all 204800 bytes
  // (100 blocks of 2048) have to come back unchanged.
  for (int i = 0; i < 200 * 1024; ++i) data.push_back(static_cast<char>(i % 3 == 0 ? 0x80 : 0xFE));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (size_t i = 0; i < data.size(); i += 256) Feed(f, data.substr(i, 256));
    // Set after the last Feed has returned. Blocks queued between the taker's last look and this
    // store are collected by the loop after the join.
    done = true;
  });
  // The user-interface side takes blocks as they come, late or early.
  Bytes got;
  PageBlock b;
  while (!done) {
    while (f.TakePageBlock(b)) got.append(b.bytes.begin(), b.bytes.end());
    std::this_thread::yield();
  }
  reader.join();
  // True although the data fill whole blocks exactly, because no end marker came and the page is
  // still open.
  EXPECT_TRUE(f.FlushPageData());
  while (f.TakePageBlock(b)) got.append(b.bytes.begin(), b.bytes.end());
  EXPECT_EQ(got.size(), data.size());
  // A plain boolean keeps 200 KB of bytes out of the failure message.
  EXPECT_TRUE(got == data);
}

TEST_F(PageFixture, CallStartDropsWhatAnEarlierCallLeft) {
  Start();
  Feed(f, Bytes(2048 + 5, '\xFF'));
  f.FlushPageData();
  // One full block and the flushed rest of 5 bytes, both never taken.
  ASSERT_EQ(f.QueuedBlocks(), 2u);
  f.ResetCallCounters();
  PageBlock b;
  EXPECT_FALSE(f.TakePageBlock(b));
  EXPECT_EQ(f.RtcCount(), 0);
  EXPECT_EQ(page.load(), 0);
}

struct DleCase {
  const char* name;
  Bytes in;
  Bytes stored;
  // Whether the input closes the page by itself; otherwise the test flushes it to get at the
  // partial block.
  bool ended;
};

class PageDle : public PageFixture, public ::testing::WithParamInterface<DleCase> {};

TEST_P(PageDle, UndoublesAndEndsOnlyAtAnUnpairedDleEtx) {
  Start();
  Feed(f, GetParam().in);
  EXPECT_EQ(page.load(), GetParam().ended ? 0 : 1);
  if (!GetParam().ended) f.FlushPageData();
  EXPECT_EQ(Drain(), GetParam().stored);
}

// DLEs are paired from the left, each pair storing one 0x10. In FF 10 10 03 the pair uses up both,
// so 03 is data. In FF 10 10 10 03 the third DLE is unpaired and forms the end marker with 03,
// leaving FF 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageDle,
    ::testing::Values(DleCase{"PairKeptOnce", "\xFF\x10\x10\xFF", "\xFF\x10\xFF", false},
                      DleCase{"TwoPairs", "\x10\x10\x10\x10", "\x10\x10", false},
                      DleCase{"EscapedDleThenEtxIsData", "\xFF\x10\x10\x03", "\xFF\x10\x03", false},
                      DleCase{"UnpairedDleEtxEndsThePage", "\xFF\xFE\x10\x03", "\xFF\xFE", true},
                      DleCase{"DataDleThenDleEtx", "\xFF\x10\x10\x10\x03", "\xFF\x10", true}),
    CaseName<DleCase>);

// The modem's end of data (DLE ETX) at every position around the 2048-byte block boundary, the bytes split into
// two reads at every position around it: the page file gets exactly the page data, in full blocks, with no
// empty block and no DLE of the end marker.
TEST_F(PageFixture, EndOfDataAtEveryBlockBoundaryKeepsThePageByteExact) {
  struct Tail {
    const char* name;
    Bytes wire;    // the last bytes before the end marker, as the modem sends them
    Bytes stored;  // what they are as page data
  };
  const Tail tails[] = {{"Plain", "\xFE", "\xFE"}, {"DataDle", "\x10\x10", "\x10"}, {"TwoDataDles", "\x10\x10\x10\x10", "\x10\x10"}};
  for (const Tail& tail : tails) {
    for (size_t blocks = 1; blocks <= 2; ++blocks) {
      for (int shift = -4; shift <= 3; ++shift) {
        // Chosen so that the stored data are blocks * 2048 + shift bytes long whatever the tail,
        // from 2044 to 2051 for one block. A doubled DLE counts once here, though it takes two
        // bytes on the wire.
        const size_t head = blocks * kPageBlockSize + shift - tail.stored.size();
        const Bytes expect = Bytes(head, '\xFF') + tail.stored;
        const Bytes wire = Bytes(head, '\xFF') + tail.wire + "\x10\x03" "\r\nNO CARRIER\r\n";
        const size_t marker = head + tail.wire.size();
        // marker is the offset of the closing DLE, so split = marker + 1 puts DLE and ETX into
        // different reads. Smaller values also cut between the two halves of a doubled data DLE.
        for (size_t split = marker - 3; split <= marker + 3; ++split) {
          SCOPED_TRACE(std::string(tail.name) + " data " + std::to_string(expect.size()) + " split " +
                       std::to_string(split));
          // The same framer serves every round, so a byte or block left over from one page would
          // spoil the next.
          Start();
          Feed(f, wire.substr(0, split));
          Feed(f, wire.substr(split));
          EXPECT_EQ(page.load(), 0);
          const auto ev = Take();
          ASSERT_FALSE(ev.empty());
          EXPECT_EQ(ev.back(), (Event{200, "NO CARRIER"}));
          Bytes got;
          PageBlock b;
          std::vector<size_t> sizes;
          while (f.TakePageBlock(b)) {
            sizes.push_back(b.bytes.size());
            got.append(b.bytes.begin(), b.bytes.end());
          }
          EXPECT_TRUE(got == expect) << "got " << got.size() << " bytes, last " << int(uint8_t(got.back()));
          // The block count rounded up: 2048 bytes must give one block and 2049 two. An extra
          // empty block at the boundary would fail here.
          ASSERT_EQ(sizes.size(), (expect.size() + kPageBlockSize - 1) / kPageBlockSize);
          for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], kPageBlockSize);
          EXPECT_GT(sizes.back(), 0u);
        }
      }
    }
  }
}

TEST_F(PageFixture, DamagedRtcStillLetsNoCarrierThrough) {
  Start();
  Feed(f, "\xFF\xFF\x10\x03" "\r\nNO CARRIER\r\n");
  auto ev = Take();
  // No one-byte line of the end marker's ETX either.
  EXPECT_EQ(ev, (std::vector<Event>{{202, "0"}, {0, "FAX 受信 終了  [EOL:0,RTC:0(0)]"}, {200, "NO CARRIER"}}));
  EXPECT_EQ(f.RtcCount(), 0);
}

TEST_F(PageFixture, FrameStartBytesInPageDataAreData) {
  Start();
  // FF 03 and FF 13 would start an HDLC frame in command mode. If that state were entered here, it
  // would swallow the OK sent after the flush.
  Feed(f, "\xFF\x03\xFF\x13\x01");
  f.FlushPageData();
  Take();
  Feed(f, "\r\nOK\r\n");
  auto ev = Take();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back(), (Event{200, "OK"}));
  for (const auto& e : ev) EXPECT_NE(e.code, 201) << "no phantom HDLC frame survives the page";
}

}  // namespace
}  // namespace serial
