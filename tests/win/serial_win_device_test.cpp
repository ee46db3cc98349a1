// The system's COM device itself on Win32, its settings read back through the system (a pseudo-terminal that
// Wine maps, see with_com_port.py; its far end sends back what it gets).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/serial.h"

namespace {

int TestCom() {
  const char* com = std::getenv("ORVA_TEST_COM");
  return com != nullptr ? std::atoi(com) : 0;
}

template <typename F>
bool WaitFor(F done, int ms = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The port the test runs against, opened as the program opens it.
auto OpenTestCom(plat::DeviceFactory& factory, int& err) {
  std::string path;
  plat::OpenStep step = plat::OpenStep::Device;
  return factory.Open(TestCom(), path, err, step);
}

// The settings as the system reports them after the open, after the settings and once the reader runs.
TEST(Win32ComDevice, OpenSetsTheQueuesMasksTimeOutsAndLineSettings) {
  ASSERT_NE(TestCom(), 0) << "run through with_com_port.py";
  auto factory = plat::MakeSystemDeviceFactory();
  int err = 0;
  auto dev = OpenTestCom(*factory, err);
  ASSERT_NE(dev, nullptr) << err;
  HANDLE h = plat::CommHandleOf(*dev);

  DWORD mask = 0;
  ASSERT_TRUE(::GetCommMask(h, &mask));
  EXPECT_EQ(mask, static_cast<DWORD>(EV_RXCHAR | EV_DSR));
  COMMTIMEOUTS t {};
  ASSERT_TRUE(::GetCommTimeouts(h, &t));
  EXPECT_EQ(t.ReadIntervalTimeout, MAXDWORD);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 1000u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);

  ASSERT_TRUE(dev->ApplySettings(19200, err)) << err;
  DCB d {};
  d.DCBlength = sizeof d;
  ASSERT_TRUE(::GetCommState(h, &d));
  EXPECT_EQ(d.BaudRate, 19200u);
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.StopBits, ONESTOPBIT);
  EXPECT_TRUE(d.fBinary);
  EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_FALSE(d.fOutX);
  EXPECT_FALSE(d.fInX);
  EXPECT_EQ(d.XonChar, 0x11);
  EXPECT_EQ(d.XoffChar, 0x13);
  EXPECT_FALSE(d.fNull);
  // Not checked: Wine does not report the parity-checking flag and the XON/XOFF limits back as they were set.
  dev->Close();
}

// Bytes of every value, more than one read's worth, go out and come back whole and in order, at most 256 a read.
TEST(Win32ComDevice, BytesFlowBothWaysAtMost256ARead) {
  ASSERT_NE(TestCom(), 0) << "run through with_com_port.py";
  auto factory = plat::MakeSystemDeviceFactory();
  int err = 0;
  auto dev = OpenTestCom(*factory, err);
  ASSERT_NE(dev, nullptr) << err;
  ASSERT_TRUE(dev->ApplySettings(9600, err)) << err;
  std::mutex mu;
  std::string got;
  size_t largest = 0;
  int failures = 0;
  dev->StartReader(
      [&](const uint8_t* b, size_t n) {
        std::lock_guard lock(mu);
        got.append(reinterpret_cast<const char*>(b), n);
        largest = std::max(largest, n);
      },
      [&](int e) {
        std::lock_guard lock(mu);
        ADD_FAILURE() << "device failed: " << e;
        ++failures;
      },
      [] {});
  std::string sent;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 256; ++i) sent.push_back(static_cast<char>(i));
  ASSERT_TRUE(dev->Write(sent.data(), sent.size()));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return got.size() >= sent.size();
  }));
  dev->Close();
  std::lock_guard lock(mu);
  EXPECT_EQ(got, sent);
  EXPECT_LE(largest, 256u);
  EXPECT_EQ(failures, 0);
}

// Run with a far end that takes nothing (with_com_port.py without --echo): the write time-out ends a write that
// cannot finish, and the write says so.
TEST(Win32ComSilentFarEnd, AWriteThatTheDeviceDoesNotTakeEndsAsFailed) {
  ASSERT_NE(TestCom(), 0) << "run through with_com_port.py";
  auto factory = plat::MakeSystemDeviceFactory();
  int err = 0;
  auto dev = OpenTestCom(*factory, err);
  ASSERT_NE(dev, nullptr) << err;
  ASSERT_TRUE(dev->ApplySettings(9600, err)) << err;
  const std::string more(65536, 'x');  // more than the terminal holds
  EXPECT_FALSE(dev->Write(more.data(), more.size()));
  dev->Close();
}

}  // namespace
