// The port channel on a real COM port of Win32 (a pseudo-terminal that Wine maps, see with_com_port.py).
#include <gtest/gtest.h>

#include <cstdlib>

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
