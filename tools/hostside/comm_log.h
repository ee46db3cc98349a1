// The program's communication logs (DATA/log/LOG_YYYY_MM_DD.txt, Shift-JIS) read back by the host side: one
// record per call, for the fax list and for what a hook is told about a fax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hostside {

struct CommRecord {
  std::string ended;     // "YYYY/MM/DD HH:MM:SS" as the record has it
  std::string started;
  std::string file;      // the delivered file's path as the program wrote it (UTF-8)
  std::string content;   // the result text ("内容")
  int pages = 0;         // "MPS"
  std::string senderId;  // "TSI", blanks trimmed; bytes that are not text escaped
  int pageParams = 0;    // "解像度": the page parameters of the last DCS
  int rate = 0;          // "通信速度": the DCS rate code
};

// Records of one file's bytes, in file order; lines that are not part of a record are skipped.
std::vector<CommRecord> ParseCommLog(std::string_view cp932);
// The log files of a data folder (trailing separator), oldest first.
std::vector<std::string> CommLogFiles(const std::string& dataDir);
// Records of every log file of a data folder, oldest first.
std::vector<CommRecord> ReadCommLogs(const std::string& dataDir);
// The records whose delivered file has this file name (the last path component), newest first, from the
// newest log file that has any: a call that failed after pages that count has its failure record and the
// record of its delivery.
std::vector<CommRecord> RecordsFor(const std::string& dataDir, std::string_view fileName);
// Whether a record's text is that of a call that ended normally.
bool IsSuccessText(const std::string& content);

// "fine" or "standard" for the page parameters; the bits per second for a DCS rate code ("" when unknown).
const char* ResolutionName(int pageParams);
std::string RateText(int rate);

}  // namespace hostside
