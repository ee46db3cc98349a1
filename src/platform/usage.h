// What the program's --help says that differs from system to system: the host that starts it with "/r", the
// environment and folders it uses, how its Shift-JIS logs are read, and what asks it to end.
#pragma once

namespace plat {

struct UsageFacts {
  const char* hostLine;     // what "/r" does, naming the host program(s) of this system; ends with a line break
  const char* environment;  // lines "  NAME   meaning\n" (empty: no section)
  const char* dataFolder;   // DATA of the files section
  const char* sep;          // the path separator as the user writes it
  const char* logReading;   // after "(Shift-JIS": how to read the logs
  const char* endRequests;  // what ends the program as its exit button does
  const char* manual;       // where to read more
};

extern const UsageFacts kUsageFacts;

}  // namespace plat
