// Nightly maintenance (old event-log files) and the start-up environment report (system class, version text).
#pragma once

#include <string>

#include "platform/system.h"

namespace core { struct EngineState; }

namespace logging {

// Deletes the event-log files of g_evtLogDir last written before now - g_keepLogDays days.
void RunMaintenance(core::EngineState& st, int mode);

// Traces the system line and sets g_osKind / g_servicePack. Linux counts as class 3 (a current system: the
// newer modem port name applies and the bitness test runs), service pack 0; the line shows the kernel's uname.
void ReportOperatingSystem(core::EngineState& st);

// The class, service pack and trace line of a system version.
struct OsReport {
  int kind = 0;
  int servicePack = 0;
  std::string line;
};
OsReport ClassifyOs(const plat::OsVersion& v);

// g_versionText from the file and product version strings ("2, 0, 2012, 719" form), traced.
void ReportVersion(core::EngineState& st);
// "2, 0, 2012, 719" and "2, 0, 0, 56" -> "2. 0 RC0".
std::string VersionText(const std::string& fileVersion, const std::string& productVersion);

}  // namespace logging
