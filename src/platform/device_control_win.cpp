// SetupAPI's class installer: the present USB devices, disabled or enabled by a property change.
#include "platform/device_control.h"

#include "platform/wide_win.h"

#include <setupapi.h>

#include <vector>

namespace plat {

// Walks the present USB devices through one SetupAPI device list and changes the state of the one
// reached last. Next stores that device in last_ and reads its identifiers through
// FirstHardwareId, which enlarges its buffer until the property fits. SetEnabled and
// SetEnabledInProfile act on last_, so they fail until Next has succeeded once. The set object
// owns the list handle and destroys it.
std::string FirstHardwareId(const std::function<unsigned long(unsigned char*, unsigned long, unsigned long*)>& read) {
  std::vector<unsigned char> buf;
  DWORD size = 0;
  for (;;) {
    DWORD required = 0;
    const DWORD err = read(buf.empty() ? nullptr : buf.data(), size, &required);
    if (err == ERROR_SUCCESS) break;
    // A size no larger than the one given would be asked for again and again.
    if (err != ERROR_INSUFFICIENT_BUFFER || required <= size) return {};
    // If 50 bytes are required, the next read is offered 100 and the buffer holds 104; read is
    // never told of the last four, so they stay zero.
    size = required * 2;
    buf.assign(size + 2 * sizeof(wchar_t), 0);  // the list terminated even when the system leaves it open
  }
  if (buf.empty()) return {};
  return win::Narrow(reinterpret_cast<const wchar_t*>(buf.data()));
}

namespace {

class SetupApiSet : public UsbDeviceSet {
 public:
  explicit SetupApiSet(HDEVINFO set) : set_(set) {}
  ~SetupApiSet() override { ::SetupDiDestroyDeviceInfoList(set_); }

  bool Next(int* position, std::string* firstHardwareId, bool* failed) override {
    *failed = false;
    SP_DEVINFO_DATA data {};
    data.cbSize = sizeof data;
    if (!::SetupDiEnumDeviceInfo(set_, index_, &data)) {
      *failed = ::GetLastError() != ERROR_NO_MORE_ITEMS;
      return false;
    }
    // Stored before the identifiers are read, because the callback below queries last_; at the end
    // of the list the previous device stays selected.
    last_ = data;
    haveLast_ = true;
    *position = static_cast<int>(index_++);
    *firstHardwareId = FirstHardwareId([this](unsigned char* buf, DWORD size, DWORD* required) -> DWORD {
      DWORD type = 0;
      return ::SetupDiGetDeviceRegistryPropertyW(set_, &last_, SPDRP_HARDWAREID, &type, buf, size, required)
                 ? ERROR_SUCCESS
                 : ::GetLastError();
    });
    return true;
  }

  bool SetEnabled(bool enable) override {
    if (!haveLast_) return false;
    if (enable && !Change(DICS_ENABLE, DICS_FLAG_GLOBAL)) return false;
    return SetEnabledInProfile(enable);
  }

  bool SetEnabledInProfile(bool enable) override {
    return haveLast_ && Change(enable ? DICS_ENABLE : DICS_DISABLE, DICS_FLAG_CONFIGSPECIFIC);
  }

 private:
  bool Change(DWORD state, DWORD scope) {
    SP_PROPCHANGE_PARAMS p {};
    // cbSize covers the header alone, while the call below is given the size of the whole
    // structure.
    p.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    p.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    p.StateChange = state;
    p.Scope = scope;
    // Zero means the current hardware profile.
    p.HwProfile = 0;
    return ::SetupDiSetClassInstallParamsW(set_, &last_, &p.ClassInstallHeader, sizeof p) &&
           ::SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, set_, &last_);
  }

  HDEVINFO set_;
  DWORD index_ = 0;
  SP_DEVINFO_DATA last_ {};
  bool haveLast_ = false;
};

}  // namespace

std::unique_ptr<UsbDeviceSet> OpenUsbDeviceSet() {
  HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<SetupApiSet>(set);
}

}  // namespace plat
