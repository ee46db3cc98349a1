/*
 * Builds one record from the local time, location and text and appends it to the day's file,
 * opened afresh on each call; EventLog comes here when its own file fails.
 */
#include "log/error_csv.h"

#include <cstdio>
#include <ctime>

#include "platform/codec.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/loop.h"
#include "platform/system.h"

namespace logging {

namespace {
constexpr std::size_t kRecordLimit = 1023;  // CP932 bytes, line end included
}

bool WriteErrorCsv(const std::string& dataDir, std::string_view text, std::string_view location,
                   plat::FileError* failure) {
  namespace p = plat;
  const std::time_t now = static_cast<std::time_t>(plat::WallClockMs() / 1000);
  std::tm tm {};
  // *failure stays as the caller set it here, since no file was tried.
  if (!plat::LocalTime(now, &tm)) return false;
  char stamp[32], day[16];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d,%H:%M:%S", &tm);
  std::strftime(day, sizeof day, "%Y%m%d", &tm);

  std::string record = std::string(stamp) + "," + std::string(location) + "," + std::string(text);
  // Cut before CR LF is added, so the line end survives: 1021 + 2 = 1023.
  record = p::Cp932Truncate(record, kRecordLimit - 2);
  record = p::Utf8ToCp932(record) + "\r\n";

  p::File file;
  const std::string path = dataDir + "Error" + plat::kPathSep + "ER" + day + ".CSV";
  // The header goes only into an empty file; a failed open or header write skips the record.
  if (file.Open(path, p::kFileWrite | p::kFileCreate | p::kFileNoTruncate | p::kFileAppend | p::kFileNotShared) &&
      (file.Length() != 0 || file.Write(p::Utf8ToCp932("日付,時刻,場所,内容\r\n"))) && file.Write(record))
    return true;
  if (failure) *failure = file.LastError();
  return false;
}

}  // namespace logging
