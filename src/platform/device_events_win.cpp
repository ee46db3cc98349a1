// On Windows the system sends WM_DEVICECHANGE to the top-level windows itself; the published main window's
// system window hands it on (host_transport_win.cpp). Nothing to watch here.
#include "platform/device_events.h"

namespace plat {

namespace {
class SystemNotices : public DeviceEventSource {};
}  // namespace

std::unique_ptr<DeviceEventSource> StartDeviceEvents(HWND, std::string*) { return std::make_unique<SystemNotices>(); }

}  // namespace plat
