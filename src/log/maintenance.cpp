#include "log/maintenance.h"

#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/engine_state.h"
#include "log/trace.h"
#include "platform/file.h"
#include "platform/loop.h"

#ifndef ORVA_FILE_VERSION
#define ORVA_FILE_VERSION ""
#endif
#ifndef ORVA_PRODUCT_VERSION
#define ORVA_PRODUCT_VERSION ""
#endif

namespace logging {

namespace p = plat;

void RunMaintenance(core::EngineState& st, int mode) {
  Trace("<<<Maintenance Start Mode:%d>>>", mode);
  const std::time_t cutoff =
      static_cast<std::time_t>(plat::WallClockMs() / 1000) - static_cast<std::time_t>(st.g_keepLogDays) * 86400;
  int count = 0;
  for (const auto& f : p::FindFiles(st.g_evtLogDir, "*.txt")) {
    if (f.modified >= cutoff) continue;
    ++count;
    const std::string path = st.g_evtLogDir + "/" + f.name;
    Trace("EvtLogFileDel %03d:%s", count, path.c_str());
    p::DeleteFile(path);  // a file that stays is tried again next night
  }
  Trace("<<<Maintenance End DelFile:%d>>>", count);
}

void ReportOperatingSystem(core::EngineState& st) {
  utsname u {};
  long major = 0, minor = 0, patch = 0;
  if (uname(&u) == 0) std::sscanf(u.release, "%ld.%ld.%ld", &major, &minor, &patch);
  st.g_osKind = 3;
  st.g_servicePack = 0;
  char line[512];
  std::snprintf(line, sizeof line, "OS(Linux[%s]):%ld.%ld Build %d,%d  %s %s", u.machine, major, minor,
                static_cast<int>((patch >> 16) & 0xFFFF), static_cast<int>(patch & 0xFFFF), u.release, u.version);
  Trace("%s", line);
}

std::string VersionText(const std::string& fileVersion, const std::string& productVersion) {
  std::string text = fileVersion;
  const std::size_t first = text.find(", ");
  if (first != std::string::npos) {
    const std::size_t second = text.find(", ", first + 2);
    if (second != std::string::npos) text.resize(second);
  }
  for (char& c : text)
    if (c == ',') c = '.';
  text += " RC";
  std::size_t a = productVersion.find(", ");
  std::size_t b = a == std::string::npos ? a : productVersion.find(", ", a + 2);
  if (b != std::string::npos) {
    const std::size_t c = productVersion.find(", ", b + 2);
    text += productVersion.substr(b + 2, c == std::string::npos ? std::string::npos : c - b - 2);
  }
  return text;
}

void ReportVersion(core::EngineState& st) {
  st.g_versionText = VersionText(ORVA_FILE_VERSION, ORVA_PRODUCT_VERSION);
  Trace("Version : %s", st.g_versionText.c_str());
}

}  // namespace logging
