// The port channel on a real COM port of Win32 (a pseudo-terminal that Wine maps, see with_com_port.py; its
// far end sends back what it gets).
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "../serial/port_fixture.h"

namespace {

class Win32Com : public orva_test::PortFixture {
 protected:
  void SetUp() override {
    PortFixture::SetUp();
    serial::SetDeviceFactory(nullptr);  // the system's devices
    const char* com = std::getenv("ORVA_TEST_COM");
    ASSERT_NE(com, nullptr) << "run through with_com_port.py";
    dlg().cfg().machinePort = static_cast<int16_t>(std::atoi(com));
  }
  void TearDown() override {
    dlg().ports().ClosePort(0);
    PortFixture::TearDown();
  }
};

// A modem answer through the reader thread and the framer to the window, on the modem's port.
TEST_F(Win32Com, AWrittenLineComesBackAsAModemLine) {
  orva_test::Recorder events(loop());
  st().g_mainWnd = events.hwnd();
  dlg().cfg().faxPort = dlg().cfg().machinePort;
  ASSERT_TRUE(dlg().ports().OpenPort(1));
  ASSERT_TRUE(dlg().ports().WritePort("\r\nOK\r\n", 6, 1));
  EXPECT_TRUE(loop().WaitExternal([&] {
    std::lock_guard lock(events.mu);
    return !events.events.empty();
  }, 3000));
  dlg().ports().ClosePort(1);  // no reader may post into the recorder while it goes
  std::lock_guard lock(events.mu);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].code, 200);
  EXPECT_EQ(events.events[0].text, "OK");
}

// The open's failures on the system's devices: the two completion events (before the device's name is
// traced) and a COM port that does not exist; the next open succeeds.
TEST_F(Win32Com, OpenFailuresAreTracedWithTheSystemErrorCode) {
  const struct {
    plat::OpenStep failingEvent;
    int com;
    std::vector<std::string> lines;
  } cases[] = {
      {plat::OpenStep::ReadEvent, 0, {"[装置]ポートオープン:1", "[装置]ポートオープン失敗:1 CreateEvent Failed Read Err:8"}},
      {plat::OpenStep::WriteEvent, 0, {"[装置]ポートオープン:1", "[装置]ポートオープン失敗:1 CreateEvent Failed Write Err:8"}},
      {plat::OpenStep::Device, 26,
       {"[装置]ポートオープン:1", "[装置]ポートオープン:1(\\\\.\\COM26)", "[装置]ポートオープン失敗:1 CreateFile Failed Err:2"}},
  };
  const int16_t com = dlg().cfg().machinePort;
  for (const auto& c : cases) {
    ClearLines();
    if (c.failingEvent != plat::OpenStep::Device) plat::FailNextOpenEvent(c.failingEvent);
    dlg().cfg().machinePort = static_cast<int16_t>(c.com != 0 ? c.com : com);
    EXPECT_FALSE(dlg().ports().OpenPort(0));
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_FALSE(dlg().ports().IsOpen(0));
  }
  dlg().cfg().machinePort = com;
  EXPECT_TRUE(dlg().ports().OpenPort(0));
}

TEST_F(Win32Com, AReaderWithoutItsWaitEventShowsTheBox) {
  plat::FailNextReaderWaitEvent();
  ASSERT_TRUE(dlg().ports().OpenPort(0)) << [&] {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }();
  auto shown = [&] {
    for (const auto& b : ui().Boxes())
      if (b.text == "ｵｰﾊﾞｰﾗｯﾌﾟ用CreateEvent失敗!" && b.caption == "通信ｴﾗｰ!" &&
          b.style == (plat::MB_OK | plat::MB_ICONWARNING))
        return true;
    return false;
  };
  ASSERT_TRUE(loop().WaitExternal(shown, 3000));
  EXPECT_TRUE(dlg().ports().IsOpen(0));
  EXPECT_EQ(CountTraced("***シリアルポート異常発生***　WaitCommEvent[0] RC:0 Error:0"), 0);
  dlg().ports().ClosePort(0);
  EXPECT_TRUE(Traced("[装置]ポートクローズ成功:1"));
  // The next open has its reader.
  ASSERT_TRUE(dlg().ports().OpenPort(0));
  loop().ServeReady();
  EXPECT_EQ(ui().Boxes().size(), 1u);
}

}  // namespace
