// What orva-inbox knows of a delivered fax, from its name and the program's communication log: given to the
// command as environment variables (a stable interface, listed in orva-inbox(1)) and shown in the
// notification.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace inbox {

struct FaxFacts {
  std::string file;        // ORVA_FAX_FILE: the delivered file's path
  bool fromLine = true;    // ORVA_FAX_LINE: "public" (the public line) or "local" (the local fax machine)
  std::string caller;      // ORVA_FAX_CALLER: the caller's number; empty when the box did not give one
  std::string senderId;    // ORVA_FAX_SENDER_ID: the sender's identification (TSI)
  int pages = -1;          // ORVA_FAX_PAGES; -1: no record of the call
  std::string resolution;  // ORVA_FAX_RESOLUTION: "fine" or "standard"
  std::string rate;        // ORVA_FAX_RATE: bits per second
  std::string started;     // ORVA_FAX_STARTED, ORVA_FAX_ENDED: "YYYY-MM-DD HH:MM:SS", local time
  std::string ended;
  std::string result;      // ORVA_FAX_RESULT: "complete", or "partial" for the kept pages of a failed call
  std::string resultText;  // ORVA_FAX_RESULT_TEXT: the log's own text
};

// The caller part of a delivered name made by a name format ("MLRF%s_%s") with the time first or second;
// empty when the name does not fit the format or the caller was unknown.
std::string CallerFromName(const std::string& fileName, const std::string& format, bool timeFirst,
                           bool fromLine);

// Facts of a delivered file: dataDir is orva's data folder (trailing '/'), its Config.ini gives the name
// format, its log folder the call's record.
FaxFacts FactsFor(const std::string& path, const std::string& fileName, bool fromLine, const std::string& dataDir);

// The variables, name and value.
std::vector<std::pair<std::string, std::string>> Environment(const FaxFacts& f);
// "from 0312345678, 2 pages" (the sender's identification when there is no number).
std::string Summary(const FaxFacts& f);

}  // namespace inbox
