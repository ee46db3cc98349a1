// The hardware-identifier read of the SetupAPI path, with a stand-in for the property read: the buffer grows to
// twice the size the system asks for until the list fits.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/device_control.h"

namespace {

// A property read that holds `ids` (a list of strings, each ending in NUL, the list in one more NUL) and
// records the sizes it was offered.
struct PropertyRead {
  std::wstring ids;
  std::vector<unsigned long> offered;
  unsigned long failWith = 0;  // a system error for every call instead

  unsigned long operator()(unsigned char* buf, unsigned long size, unsigned long* required) {
    offered.push_back(size);
    if (failWith != 0) return failWith;
    const auto bytes = static_cast<unsigned long>(ids.size() * sizeof(wchar_t));
    *required = bytes;
    if (size < bytes) return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(buf, ids.data(), bytes);
    return ERROR_SUCCESS;
  }
};

TEST(HardwareIds, TheBufferDoublesTheAskedSizeUntilTheListFits) {
  PropertyRead read;
  read.ids = std::wstring(L"USB\\VID_047E&PID_2892&REV_0100") + L'\0' + L"USB\\VID_047E&PID_2892" + L'\0' + L'\0';
  read.ids.insert(0, std::wstring(3000, L'X'));  // longer than any fixed buffer would hold
  EXPECT_EQ(plat::FirstHardwareId(std::ref(read)), std::string(3000, 'X') + "USB\\VID_047E&PID_2892&REV_0100");
  const unsigned long bytes = static_cast<unsigned long>(read.ids.size() * sizeof(wchar_t));
  EXPECT_EQ(read.offered, (std::vector<unsigned long>{0, 2 * bytes}));
}

TEST(HardwareIds, AnyOtherFailureGivesNoIdentifier) {
  PropertyRead read;
  read.failWith = ERROR_INVALID_DATA;  // e.g. a device without the property
  EXPECT_EQ(plat::FirstHardwareId(std::ref(read)), "");
  EXPECT_EQ(read.offered.size(), 1u);
}

}  // namespace
