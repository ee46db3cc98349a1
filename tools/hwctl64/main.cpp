// hwctl64: switches the Orvane box's USB device off and on again, so that it re-enumerates, as the program's
// device control asks after a failed initialisation. The command line is that of the Windows tool.
//
//   hwctl64 /ID:"VID_xxxx&PID_yyyy" /m:0|/m:1 [/t:N] [other parameters, ignored]
//   hwctl64 --help | --version
//
// /m:0 disables the device, /m:1 enables it; /t:N waits at most N seconds (default 5) for the change. How the
// system switches it: switch_linux.cpp (sysfs), switch_win.cpp (SetupAPI).
// Exit status: 0 done, 1 failed (no such device, not permitted, time-out), 2 wrong usage.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hwctl64.h"

namespace hwctl {

namespace {

void Help(FILE* out) {
  std::fprintf(out,
               "Usage: hwctl64 /ID:\"VID_xxxx&PID_yyyy\" /m:0|/m:1 [/t:N]\n"
               "%s"
               "       hwctl64 --help | --version\n"
               "\n"
               "%s"
               "\n"
               "The Orvane program starts it after a failed initialisation with the parameters of \"HWCTL64\" in\n"
               "Config.ini (default /ID:\"VID_047E&PID_2892\" /t:5 /m:10, where the program puts /m:0 or /m:1 in\n"
               "place of /m:10).\n"
               "\n"
               "  /ID:\"VID_xxxx&PID_yyyy\"  the device: its vendor and product numbers, four hexadecimal digits each\n"
               "  /m:0, /m:1               disable, enable\n"
               "  /t:N                     wait at most N seconds for the change (default 5)\n"
               "%s"
               "\n"
               "Other parameters are ignored.%s\n"
               "Exit status: 0 done, 1 failed (no such device, not permitted, time-out), 2 wrong usage.\n",
               kSystemHelp.usage, kSystemHelp.description, kSystemHelp.options, kSystemHelp.notes);
}

bool Hex4(const std::string& s, size_t at, std::string* out) {
  if (at + 4 > s.size()) return false;
  out->clear();
  for (size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    out->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i]))));
  }
  return true;
}

}  // namespace

int Usage(const std::string& what) {
  std::fprintf(stderr, "hwctl64: %s\n", what.c_str());
  Help(stderr);
  return 2;
}

bool ParseId(std::string text, UsbId* id) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  std::string upper;
  for (char c : text) upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return upper.size() == 17 && upper.compare(0, 4, "VID_") == 0 && upper.compare(8, 5, "&PID_") == 0 &&
         Hex4(text, 4, &id->vendor) && Hex4(text, 13, &id->product);
}

std::string UsbId::Shown() const {
  std::string shown = "VID_" + vendor + "&PID_" + product;
  for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return shown;
}

}  // namespace hwctl

int main(int argc, char** argv) {
  using hwctl::Usage;
  std::string idText;
  int mode = -1;
  long waitSeconds = 5;
  bool haveId = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "/?") {
      hwctl::Help(stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("hwctl64 %s\n", ORVA_VERSION);
      return 0;
    }
    int status = 0;
    if (hwctl::SystemOption(argc, argv, i, &status)) return status;
    std::string lower = a.substr(0, 3);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "/id" && a.size() > 3 && a[3] == ':') {
      idText = a.substr(4);
      haveId = true;
    } else if (lower == "/m:") {
      const std::string v = a.substr(3);
      if (v != "0" && v != "1") return Usage("mode must be /m:0 or /m:1: " + a);
      mode = v[0] - '0';
    } else if (lower == "/t:") {
      char* end = nullptr;
      waitSeconds = std::strtol(a.c_str() + 3, &end, 10);
      if (end == a.c_str() + 3 || *end != '\0' || waitSeconds < 0 || waitSeconds > 3600)
        return Usage("not a number of seconds: " + a);
    }
    // Anything else belongs to the Windows tool's other options: ignored.
  }
  if (!haveId) return Usage("no /ID:");
  hwctl::UsbId id;
  if (!hwctl::ParseId(idText, &id)) return Usage("not an identifier VID_xxxx&PID_yyyy: " + idText);
  if (mode < 0) return Usage("no /m:0 or /m:1");
  return hwctl::SwitchDevices(id, mode == 1, waitSeconds);
}
