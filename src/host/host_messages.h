// The registered message names of the host link, shared with the host side (tools/msgtest).
#pragma once

#include <cstddef>

namespace host {

// host -> program names begin with WM_APP_, program -> host names with WM_USER_; table order.
inline constexpr const char* kHostMessageNames[18] = {
    "WM_APP_CONFIG",       "WM_APP_EXIT",            "WM_APP_vxHWND",      "WM_APP_STATUS",
    "WM_APP_CONNECT_CHK",  "WM_APP_VXLINE_Enabled",  "WM_APP_COMMAND",     "WM_APP_START",
    "WM_APP_KESTRAM",      "WM_USER_START",          "WM_USER_STATUS",     "WM_USER_EXIT",
    "WM_USER_CONFIG",      "WM_USER_vxHWND",         "WM_USER_KESTRAM",    "WM_USER_CONNECT_CHK",
    "WM_USER_VXLINE_Enabled", "WM_USER_COMMAND",
};

// The first nine names go from the host to the program.
inline constexpr size_t kHostToProgramNames = 9;

}  // namespace host
