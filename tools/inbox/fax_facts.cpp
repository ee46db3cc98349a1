/*
 * Derives what is known of a delivered fax from its file name and the communication log. FactsFor
 * turns the name format in Config.ini into a pattern to extract the caller, then adds the call's
 * data from the log records for that name. Environment and Summary only reformat the resulting
 * FaxFacts, for a command and for a person. Without a log record the page count stays -1, which
 * both of them treat as unknown.
 */
#include "inbox/fax_facts.h"

#include <regex>

#include "hostside/comm_log.h"
#include "platform/profile.h"

namespace inbox {

namespace {

// Used when Config.ini names no format, and again as a second attempt when the configured one
// yields no caller.
constexpr const char* kDefaultRecvFormat = "MLRF%s_%s";
constexpr const char* kDefaultSendFormat = "MLSF%s_%s";

// "2027/01/04 21:00:00" -> "2027-01-04 21:00:00"
std::string IsoTime(std::string t) {
  for (char& c : t)
    if (c == '/') c = '-';
  return t;
}

// Puts a backslash before characters that mean something in a regular expression, so that a dot in
// the name format matches a dot and nothing else.
std::string Escaped(char c) {
  static const std::string special = R"(\^$.|?*+()[]{})";
  return special.find(c) == std::string::npos ? std::string(1, c) : std::string("\\") + c;
}

// The page file's caller part without its kind letter: digits, letters and '_'; "Guest" stands for none.
std::string Caller(const std::string& part) { return part == "Guest" ? "" : part; }

}  // namespace

// Builds a regular expression from the format and takes the caller's group. With "MLRF%s_%s", time
// first and a public-line fax, the pattern is ^MLRF([0-9]*)_([A-Za-z0-9_]*)_N\.tif$, so
// MLRF20270104210000_0312345678_N.tif gives 0312345678 from group 2.
std::string CallerFromName(const std::string& fileName, const std::string& format, bool timeFirst,
                           bool fromLine) {
  std::string pattern = "^";
  int fields = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      // The time is digits; the caller part may hold '_', so only the time's field is narrowed.
      const bool timeField = (fields == 0) == timeFirst;
      pattern += timeField ? "([0-9]*)" : "([A-Za-z0-9_]*)";
      ++fields, ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%') {
      pattern += "%";
      ++i;
    } else {
      pattern += Escaped(format[i]);
    }
  }
  pattern += fromLine ? "_N\\.tif$" : "\\.tif$";
  // Checked before the expression is compiled: without a field there is no caller to find, and
  // more than two have no defined meaning here.
  if (fields < 1 || fields > 2) return "";
  std::smatch m;
  if (!std::regex_match(fileName, m, std::regex(pattern))) return "";
  // One field: the program fills it with the first part only.
  const int numberField = fields == 1 ? (timeFirst ? 0 : 1) : (timeFirst ? 2 : 1);
  // Group 0 would be the whole name, so 0 is free to mark a single field that holds the time and
  // therefore no caller.
  return numberField == 0 ? "" : Caller(m[numberField]);
}

FaxFacts FactsFor(const std::string& path, const std::string& fileName, bool fromLine, const std::string& dataDir) {
  FaxFacts f;
  f.file = path;
  f.fromLine = fromLine;
  const std::string ini = dataDir + "Config.ini";
  const std::string format = plat::GetPrivateProfileString(
      "CONFIG", fromLine ? "RECV FILENAME FORMAT" : "SEND FILENAME FORMAT",
      fromLine ? kDefaultRecvFormat : kDefaultSendFormat, 16, ini);
  // Any value but 0 puts the time first, which is also the default.
  const bool timeFirst = plat::GetPrivateProfileInt("CONFIG", fromLine ? "RECV FILENAME" : "SEND FILENAME", 1, ini);
  f.caller = CallerFromName(fileName, format, timeFirst, fromLine);
  // The program falls back to its default format for one it refuses.
  if (f.caller.empty())
    f.caller = CallerFromName(fileName, fromLine ? kDefaultRecvFormat : kDefaultSendFormat, timeFirst, fromLine);
  // The first record supplies the call's data. With no record the text fields stay empty, the
  // result included.
  const std::vector<hostside::CommRecord> records = hostside::RecordsFor(dataDir, fileName);
  if (!records.empty()) {
    const hostside::CommRecord& r = records.front();
    f.senderId = r.senderId;
    f.pages = r.pages;
    f.resolution = hostside::ResolutionName(r.pageParams);
    f.rate = hostside::RateText(r.rate);
    f.started = IsoTime(r.started);
    f.ended = IsoTime(r.ended);
    f.result = "complete";
    f.resultText = r.content;
    // A call that failed after pages that count has its failure's record beside the delivery's.
    for (const hostside::CommRecord& other : records) {
      // The same start time is what ties a failure to this call; an earlier call under the same
      // file name is passed over. The first record is tested too, so a failure text there also
      // makes the result partial.
      if (hostside::IsSuccessText(other.content) || other.started != r.started) continue;
      f.result = "partial";
      f.resultText = other.content;
    }
  }
  return f;
}

// The variables are all present for any fax; an unknown value is an empty string, and so is a page
// count of -1.
std::vector<std::pair<std::string, std::string>> Environment(const FaxFacts& f) {
  return {{"ORVA_FAX_FILE", f.file},
          {"ORVA_FAX_LINE", f.fromLine ? "public" : "local"},
          {"ORVA_FAX_CALLER", f.caller},
          {"ORVA_FAX_SENDER_ID", f.senderId},
          {"ORVA_FAX_PAGES", f.pages < 0 ? "" : std::to_string(f.pages)},
          {"ORVA_FAX_RESOLUTION", f.resolution},
          {"ORVA_FAX_RATE", f.rate},
          {"ORVA_FAX_STARTED", f.started},
          {"ORVA_FAX_ENDED", f.ended},
          {"ORVA_FAX_RESULT", f.result},
          {"ORVA_FAX_RESULT_TEXT", f.resultText}};
}

// The caller's number goes before the sender's identification. A count of 0 is shown as "0 pages",
// while -1 leaves the pages out.
std::string Summary(const FaxFacts& f) {
  const std::string& from = !f.caller.empty() ? f.caller : f.senderId;
  std::string out = from.empty() ? "from an unknown sender" : "from " + from;
  if (f.pages >= 0) out += ", " + std::to_string(f.pages) + (f.pages == 1 ? " page" : " pages");
  return out;
}

}  // namespace inbox
