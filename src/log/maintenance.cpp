/*
 * Deletes event-log files past their keeping time, and fills the engine state with the system
 * class and version text for the start-up report. ClassifyOs and VersionText work from their
 * arguments alone; the two Report functions call them, store the results in st and trace them.
 */
#include "log/maintenance.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/engine_state.h"
#include "log/trace.h"
#include "platform/file.h"
#include "platform/loop.h"
#include "platform/folders.h"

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
  // Counts back in whole 86400-second days from the present moment, not from midnight: 7 days
  // gives now - 604800. A file modified exactly at the cutoff stays.
  const std::time_t cutoff =
      static_cast<std::time_t>(plat::WallClockMs() / 1000) - static_cast<std::time_t>(st.g_keepLogDays) * 86400;
  int count = 0;
  for (const auto& f : p::FindFiles(st.g_evtLogDir, "*.txt")) {
    if (f.modified >= cutoff) continue;
    // Raised before the deletion, whose result is not looked at, so the closing total is the
    // number of files tried.
    ++count;
    const std::string path = st.g_evtLogDir + p::kPathSep + f.name;
    Trace("EvtLogFileDel %03d:%s", count, path.c_str());
    p::DeleteFile(path);  // a file that stays is tried again next night
  }
  Trace("<<<Maintenance End DelFile:%d>>>", count);
}

OsReport ClassifyOs(const plat::OsVersion& v) {
  OsReport r;
  // Formats for kWinNT and kLinux take the name as an extra first argument. A case that changes
  // this must also change the platform test before snprintf, or the arguments no longer match the
  // format.
  const char* format = "OS(Win?]:%ld.%ld Build %d,%d  %s";
  const char* name = "";
  switch (v.platform) {
    case plat::OsVersion::kWin32s:
      r.kind = -1;
      format = "OS(Win32s):%ld.%ld Build %d,%d  %s";
      break;
    case plat::OsVersion::kWin9x:
      r.kind = -2;
      format = "OS(Win9X):%ld.%ld Build %d,%d  %s";
      break;
    case plat::OsVersion::kWinNT:
      // 5.0 gives kind 0, 5.1 and 5.2 give 1, 6.0 gives 2, and 6.1 and higher minors give 3. A
      // major of 7 or more gives -3.
      if (v.major <= 5) {
        name = v.minor == 0 ? "2k" : "XP";
        r.kind = v.minor == 0 ? 0 : 1;
      } else if (v.major == 6) {
        name = v.minor == 0 ? "VISTA" : "7";
        r.kind = v.minor == 0 ? 2 : 3;
      } else {
        name = "Unknown";
        r.kind = -3;
      }
      // "Service Pack" is 12 characters long and atoi skips the blank after it, so "Service Pack
      // 3" gives 3. The size test rules out a text with no number to read.
      if (v.servicePack.find("Service Pack") != std::string::npos && v.servicePack.size() > 12)
        r.servicePack = std::atoi(v.servicePack.c_str() + 12);
      format = "OS(WinNT[%s]):%ld.%ld Build %d,%d  %s";
      break;
    case plat::OsVersion::kLinux:
      // A current system: the newer modem port name applies and the bitness test runs.
      r.kind = 3;
      name = v.machine.c_str();
      format = "OS(Linux[%s]):%ld.%ld Build %d,%d  %s";
      break;
    case plat::OsVersion::kOther:
      r.kind = -4;
      break;
  }
  // Prints the build as two 16-bit halves: 2600 shows as "0,2600".
  const int high = static_cast<int>((v.build >> 16) & 0xFFFF), low = static_cast<int>(v.build & 0xFFFF);
  char line[512];
  if (v.platform == plat::OsVersion::kWinNT || v.platform == plat::OsVersion::kLinux)
    std::snprintf(line, sizeof line, format, name, v.major, v.minor, high, low, v.servicePack.c_str());
  else
    std::snprintf(line, sizeof line, format, v.major, v.minor, high, low, v.servicePack.c_str());
  r.line = line;
  return r;
}

void ReportOperatingSystem(core::EngineState& st) {
  const OsReport r = ClassifyOs(plat::QueryOsVersion());
  st.g_osKind = r.kind;
  st.g_servicePack = r.servicePack;
  Trace("%s", r.line.c_str());
}

std::string VersionText(const std::string& fileVersion, const std::string& productVersion) {
  std::string text = fileVersion;
  const std::size_t first = text.find(", ");
  // Keeps the first two fields: "2, 0, 2012, 719" is cut to "2, 0", and the comma turned into a
  // point gives "2. 0" with its blank kept.
  if (first != std::string::npos) {
    const std::size_t second = text.find(", ", first + 2);
    if (second != std::string::npos) text.resize(second);
  }
  for (char& c : text)
    if (c == ',') c = '.';
  text += " RC";
  std::size_t a = productVersion.find(", ");
  std::size_t b = a == std::string::npos ? a : productVersion.find(", ", a + 2);
  // Adds the third product field, up to the next separator or the end of the text. With fewer than
  // three fields nothing follows "RC".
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
