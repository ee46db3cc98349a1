/*
 * Reads Shift-JIS log text back into UTF-8 records and looks them up by delivered file name.
 * ParseCommLog walks the bytes line by line: a header line opens a record, and the labelled lines
 * after it fill that record's fields. ReadCommLogs and RecordsFor both take their paths from
 * CommLogFiles and parse whole files, the first from oldest to newest, the second backwards until
 * a file has a match. The last three functions turn parsed fields into a verdict or display text.
 */
#include "hostside/comm_log.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/codec.h"

namespace hostside {

namespace {

// A field's value as UTF-8; the sender's identification may hold any byte, so it is decoded as what it is.
std::string Text(std::string_view cp932) { return plat::Cp932ToUtf8(cp932); }

// Blanks go first because from_chars does not skip them. It stops at the first character that is
// not a digit, so " 12 x" gives 12; with no digits, or a value too large for int, v stays 0.
int Number(std::string_view s) {
  int v = 0;
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Takes the text after prefix when line starts with it.
bool After(std::string_view line, const std::string& prefix, std::string_view* rest) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  *rest = line.substr(prefix.size());
  return true;
}

}  // namespace

std::vector<CommRecord> ParseCommLog(std::string_view bytes) {
  // The labels are converted once to the log's own encoding, so lines are compared as raw bytes
  // and only the values kept are decoded.
  static const std::string head = plat::Utf8ToCp932("[通信ログ ");
  static const std::string start = plat::Utf8ToCp932("]  通信開始 ");
  static const std::string file = plat::Utf8ToCp932("  ファイル名= ");
  static const std::string content = plat::Utf8ToCp932("  内容= ");
  static const std::string resolution = plat::Utf8ToCp932("  解像度= ");
  static const std::string rate = plat::Utf8ToCp932("  通信速度= ");
  static const std::string ended = plat::Utf8ToCp932("  通信終了 ");
  std::vector<CommRecord> out;
  CommRecord* r = nullptr;
  bool inContent = false;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(at, end - at);
    // On a last line without a line break this lands beyond the size, which ends the loop.
    at = end + 2;
    std::string_view v;
    if (After(line, head, &v)) {
      inContent = false;
      // Growing the vector may move the records, so r must be set again at each header.
      r = &out.emplace_back();
      const size_t split = v.find(start);
      const std::string_view stamp = v.substr(0, split);
      // Provisional: a later end-of-call line overwrites it. Without the start label, split is
      // npos and the whole rest of the header is taken.
      r->ended = Text(stamp);
      if (split != std::string_view::npos) r->started = Text(v.substr(split + start.size(), 19));
      continue;
    }
    if (!r) continue;
    // Until the page count, even a line that looks like another label belongs to the text; only a
    // new header, tested earlier, also ends it.
    if (inContent && line.substr(0, 7) != "  MPS= ") {
      // A failure's text has line breaks of its own: its lines run on until the pages' count.
      r->content += "\r\n" + Text(line);
      continue;
    }
    inContent = false;
    if (After(line, file, &v)) {
      r->file = Text(v);
    } else if (After(line, content, &v)) {
      r->content = Text(v);
      inContent = true;
    } else if (After(line, "  MPS= ", &v)) {
      r->pages = Number(v);
    } else if (After(line, "  TSI= -", &v)) {
      // Only the one closing dash is removed, so "- AB-1 -" yields "AB-1" once the blanks are
      // trimmed.
      if (!v.empty() && v.back() == '-') v.remove_suffix(1);
      r->senderId = Text(TrimBlanks(v));
    } else if (After(line, resolution, &v)) {
      r->pageParams = Number(v);
    } else if (After(line, rate, &v)) {
      r->rate = Number(v);
    } else if (After(line, ended, &v)) {
      r->ended = Text(v.substr(0, 19));
    }
  }
  return out;
}

std::vector<std::string> CommLogFiles(const std::string& dataDir) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code overloads, a missing or unreadable folder ends the loop instead of
  // throwing.
  for (fs::directory_iterator it(fs::path(dataDir) / "log", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // LOG_YYYY_MM_DD.txt: the name sorts by date.
    if (name.size() == 18 && name.rfind("LOG_", 0) == 0 && name.substr(14) == ".txt") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<CommRecord> ReadCommLogs(const std::string& dataDir) {
  std::vector<CommRecord> all;
  for (const std::string& path : CommLogFiles(dataDir)) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<CommRecord> records = ParseCommLog(bytes);
    std::move(records.begin(), records.end(), std::back_inserter(all));
  }
  return all;
}

std::vector<CommRecord> RecordsFor(const std::string& dataDir, std::string_view fileName) {
  std::vector<CommRecord> found;
  // An empty name would otherwise match records that have no file line.
  if (fileName.empty()) return found;
  const std::vector<std::string> files = CommLogFiles(dataDir);
  // A fax's record is in the newest files; a delivery retried later may look a few days back.
  for (auto f = files.rbegin(); f != files.rend() && found.empty(); ++f) {
    std::ifstream in(*f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<CommRecord> records = ParseCommLog(bytes);
    for (auto r = records.rbegin(); r != records.rend(); ++r) {
      // The path is already UTF-8 here, where a slash or backslash byte is never part of a longer
      // character, as a backslash byte can be in Shift-JIS.
      const size_t slash = r->file.find_last_of("/\\");
      const std::string_view name = slash == std::string::npos ? std::string_view(r->file)
                                                               : std::string_view(r->file).substr(slash + 1);
      if (name == fileName) found.push_back(*r);
    }
  }
  return found;
}

// The whole text must match, so content with continuation lines is never a success.
bool IsSuccessText(const std::string& content) {
  return content == "正常終了" || content == "外線FAX受信" || content == "ローカルFAX送信";
}

const char* ResolutionName(int pageParams) { return (pageParams & 0x04) ? "fine" : "standard"; }

std::string RateText(int rate) {
  switch (rate) {
    case 0: return "2400";
    case 2: return "4800";
    case 3: case 11: return "7200";
    case 1: case 9: return "9600";
    case 6: case 10: return "12000";
    case 4: case 8: return "14400";
    default: return "";
  }
}

}  // namespace hostside
