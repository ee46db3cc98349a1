/*
 * Reads orva's logs and the inbox's status and prints them for people or programs. ListCalls folds
 * the communication log's records into one entry per call, which PrintList, PrintJson and
 * PrintStatus then show. PrintEventLogs decodes the event logs from Shift-JIS to UTF-8 with
 * unprintable bytes escaped. A running inbox and a separate status query share a small key=value
 * file, and an instance lock tells the query whether that file can be believed.
 */
#include "inbox/fax_list.h"

#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>

#include "hostside/comm_log.h"
#include "platform/codec.h"
#include "platform/folders.h"
#include "platform/instance.h"
#include "platform/profile.h"
#include "platform/serial.h"

namespace inbox {

namespace {

// Accepts both separators, so a path written in the Windows manner also gives its last part.
std::string FileNameOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Or(const std::string& v, const char* dash = "-") { return v.empty() ? dash : v; }

std::string Json(const std::string& v) {
  std::string out = "\"";
  for (unsigned char c : v) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One field of a one-line listing: a line break of the log's text as " / ", what is not text escaped.
std::string Field(std::string v) {
  // Pairs go first; otherwise the loop below would turn each CR LF into two blanks and the " / "
  // would be lost.
  for (size_t at; (at = v.find("\r\n")) != std::string::npos;) v.replace(at, 2, " / ");
  for (char& ch : v)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return plat::EscapedText(v);
}

// Works on a copy, so that the escaping does not reach the caller's data. "local " is padded to
// the width of "public" to keep the columns in line.
std::string Line(const ListedCall& c) {
  ListedCall shown = c;
  FaxFacts& f = shown.facts;
  for (std::string* v : {&f.ended, &f.caller, &f.senderId, &f.resultText, &f.file}) *v = Field(*v);
  char pages[32];
  std::snprintf(pages, sizeof pages, "%d %s", f.pages, f.pages == 1 ? "page" : "pages");
  return Or(f.ended) + "  " + (f.fromLine ? "public" : "local ") + "  " + Or(f.caller) + "  " +
         Or(f.senderId) + "  " + pages + "  " + f.result + "  " + (c.delivered ? f.file : "(no file) " + f.resultText);
}

}  // namespace

// Entries keep the order in which their first record appears. FactsFor supplies the caller from
// the file name; most other fields are then replaced from the record at hand.
std::vector<ListedCall> ListCalls(const std::string& dataDir) {
  std::vector<ListedCall> calls;
  std::map<std::string, size_t> byCall;  // a call's failure and its delivery are one call: same start, same file
  for (const hostside::CommRecord& r : hostside::ReadCommLogs(dataDir)) {
    const std::string name = FileNameOf(r.file);
    // The length test comes first, because for a shorter name the subtraction would wrap round and
    // compare would throw.
    const bool fromLine = name.size() >= 6 && name.compare(name.size() - 6, 6, "_N.tif") == 0;
    const std::string key = r.started + "|" + r.file;
    auto it = byCall.find(key);
    // A second record of a known call adds no entry. If it tells of a failure, the call becomes
    // partial and takes over its text; a success record leaves the entry as it is.
    if (it != byCall.end()) {
      FaxFacts& f = calls[it->second].facts;
      if (!hostside::IsSuccessText(r.content)) {
        f.result = "partial";
        f.resultText = r.content;
      }
      continue;
    }
    ListedCall c;
    c.facts = FactsFor(r.file, name, fromLine, dataDir);
    // The record's own facts, not the newest record of a name that a later call may have used again.
    c.facts.pages = r.pages;
    c.facts.senderId = r.senderId;
    c.facts.resolution = hostside::ResolutionName(r.pageParams);
    c.facts.rate = hostside::RateText(r.rate);
    c.facts.result = hostside::IsSuccessText(r.content) ? "complete" : "failed";
    c.facts.resultText = r.content;
    // The assignment yields the field itself, so the loop changes the copy just made and not the
    // record.
    for (char& ch : c.facts.started = r.started)
      if (ch == '/') ch = '-';
    for (char& ch : c.facts.ended = r.ended)
      if (ch == '/') ch = '-';
    std::error_code ec;
    // Tests the disk at the time of listing: a fax moved or deleted since then is shown as having
    // no file. The error code form does not throw on an unreadable path.
    c.delivered = !r.file.empty() && std::filesystem::is_regular_file(r.file, ec);
    // A failed call whose file exists has kept some pages.
    if (c.facts.result == "failed" && c.delivered) c.facts.result = "partial";
    // The map holds an index and not a pointer, since push_back may move the entries.
    byCall[key] = calls.size();
    calls.push_back(std::move(c));
  }
  return calls;
}

void PrintList(FILE* out, const std::vector<ListedCall>& calls) {
  for (const ListedCall& c : calls) std::fprintf(out, "%s\n", Line(c).c_str());
}

// The rate is written as a bare number, or null when empty, so its text must be numeric. The file
// is null when it is not on disk, even though the log names one. An empty list gives [] on one
// line.
void PrintJson(FILE* out, const std::vector<ListedCall>& calls) {
  std::fprintf(out, "[");
  for (size_t i = 0; i < calls.size(); ++i) {
    const FaxFacts& f = calls[i].facts;
    std::fprintf(out,
                 "%s\n  {\"started\": %s, \"ended\": %s, \"line\": %s, \"caller\": %s, \"sender_id\": %s, "
                 "\"pages\": %d, \"resolution\": %s, \"rate\": %s, \"result\": %s, \"result_text\": %s, "
                 "\"file\": %s}",
                 i ? "," : "", Json(f.started).c_str(), Json(f.ended).c_str(), f.fromLine ? "\"public\"" : "\"local\"",
                 Json(f.caller).c_str(), Json(f.senderId).c_str(), f.pages, Json(f.resolution).c_str(),
                 f.rate.empty() ? "null" : f.rate.c_str(), Json(f.result).c_str(), Json(f.resultText).c_str(),
                 calls[i].delivered ? Json(f.file).c_str() : "null");
  }
  std::fprintf(out, "%s]\n", calls.empty() ? "" : "\n");
}

std::string ReadableLog(std::string_view cp932) {
  // Character by character, so that a byte that is no Shift-JIS (a box frame's 0xFF) stays itself and is
  // escaped, rather than lost in a replacement character.
  std::string utf8;
  for (size_t at = 0; at < cp932.size();) {
    // The length has to be at least 1, or the loop would not advance.
    const size_t n = plat::Cp932CharLength(cp932, at);
    bool lossy = false;
    const std::string c = plat::Cp932ToUtf8(cp932.substr(at, n), &lossy);
    utf8 += lossy ? std::string(cp932.substr(at, n)) : c;
    at += n;
  }
  std::string out;
  // CR LF alone separates lines; a lone CR or LF goes to EscapedText with the rest of its line.
  // "a\r\nb" becomes two lines, and a closing CR LF adds no empty one.
  for (size_t at = 0; at < utf8.size();) {
    size_t end = utf8.find("\r\n", at);
    const bool last = end == std::string::npos;
    if (last) end = utf8.size();
    out += plat::EscapedText(std::string_view(utf8).substr(at, end - at));
    if (!last) out += '\n';
    at = last ? end : end + 2;
  }
  return out;
}

// Named files are printed in the order given; without names, the .txt files of EvtLog are. A
// missing folder leaves the list empty and still counts as success. The first unreadable file ends
// the run, after the earlier ones have been printed.
bool PrintEventLogs(FILE* out, const std::string& dataDir, const std::vector<std::string>& given) {
  std::vector<std::string> files = given;
  if (files.empty()) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dataDir + "EvtLog", ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".txt") files.push_back(it->path().string());
    // YYYYMMDD_HH[_N].txt sorts by time within an hour's files by their number.
    std::sort(files.begin(), files.end());
  }
  for (const std::string& path : files) {
    // Binary mode leaves the CR LF pairs intact for ReadableLog.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "orva-inbox: %s cannot be read\n", path.c_str());
      return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fputs(ReadableLog(bytes).c_str(), out);
  }
  return true;
}

std::string StatusFilePath() { return plat::OrvaneRuntimeDir() + "/inbox.status"; }

// Writes beside the target and renames, so a reader meets the old file or the new one and not a
// half-written one. Keys must not contain '=', and neither keys nor values a line break.
void WriteStatusFile(const std::vector<std::pair<std::string, std::string>>& values) {
  const std::string path = StatusFilePath(), tmp = path + ".tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream f(tmp, std::ios::trunc);
    for (const auto& [k, v] : values) f << k << '=' << v << '\n';
    if (!f) return;
  }
  std::rename(tmp.c_str(), path.c_str());
}

void RemoveStatusFile() { std::remove(StatusFilePath().c_str()); }

// A missing file gives an empty map. The split is at the first '=', so a value may contain more of
// them.
std::map<std::string, std::string> ReadStatusFile() {
  std::map<std::string, std::string> v;
  std::ifstream in(StatusFilePath());
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return v;
}

// Reads the parent from /proc, so a process that has ended gives false. Ids of 0 or below, such as
// that of a child not started, are refused at once.
bool IsChildOf(int pid, int parent) {
  if (pid <= 0 || parent <= 0) return false;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so read after its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  char state = 0;
  int ppid = 0;
  // For "1234 (a) b) S 77" the scan starts after the last parenthesis and reads S and 77.
  return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent;
}

// Returns 0 when reception runs and 3 when not, the status that service tools also use for a
// stopped service.
int PrintStatus(FILE* out, const std::string& dataDir) {
  plat::InstanceLock lock;
  // Trying to take the lock is the test: held elsewhere means an inbox is running. It is released
  // at once so that this query does not keep an inbox from starting.
  const bool running = lock.Acquire("orva-inbox") == plat::InstanceLock::kHeldElsewhere;
  lock.Release();
  std::map<std::string, std::string> v;
  // Read only while the lock is held elsewhere, because an inbox that was killed can leave its
  // file behind.
  if (running) v = ReadStatusFile();
  if (running)
    std::fprintf(out, "reception: running (orva-inbox pid %s since %s; orva pid %s: %s)\n", Or(v["pid"], "?").c_str(),
                 Or(v["started"], "?").c_str(), Or(v["orva_pid"], "-").c_str(), Or(v["state"], "starting").c_str());
  else
    std::fprintf(out, "reception: not running (start it with orva-inbox, or systemctl --user start orva-inbox)\n");
  const std::string ini = dataDir + "Config.ini";
  const int box = static_cast<int>(plat::GetPrivateProfileInt("CONFIG", "MACHINE PORT", 0, ini));
  const int modem = static_cast<int>(plat::GetPrivateProfileInt("CONFIG", "FAX PORT", 0, ini));
  // Shows the device node that the COM name leads to. If the path does not resolve, the path
  // itself is printed as not there; 0, the default for a missing setting, gives "none yet".
  auto port = [](int n) {
    if (n <= 0) return std::string("none yet");
    std::error_code ec;
    const std::string path = plat::ComDevicePath(n);
    const std::filesystem::path node = std::filesystem::canonical(path, ec);
    return "COM" + std::to_string(n) + " (" + (ec ? path + ", not there" : node.string()) + ")";
  };
  std::fprintf(out, "devices: box %s, modem %s (as orva last saved them in %s)\n", port(box).c_str(),
               port(modem).c_str(), ini.c_str());
  // The last entry is shown as the last call, which relies on ReadCommLogs giving the records
  // oldest first.
  const std::vector<ListedCall> calls = ListCalls(dataDir);
  if (calls.empty())
    std::fprintf(out, "last call: none\n");
  else
    std::fprintf(out, "last call: %s\n", Line(calls.back()).c_str());
  return running ? 0 : 3;
}

}  // namespace inbox
