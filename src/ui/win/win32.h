// The system's headers for the Win32 backend, without the macros that would rename the backend's own calls.
#pragma once

#include "platform/wide_win.h"

#include <shellapi.h>

#undef CreateDialog
