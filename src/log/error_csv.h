// The daily error CSV: failures of the event-log files themselves, one record each.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace logging {

// Appends "date,time,location,text" to dataDir + "Error/ER%Y%m%d.CSV" (Shift-JIS, CR LF), with the header line
// when the file is new. The folder is not created: while it is missing the record is lost, silently. False when
// the record was not written, with the file's failure in *failure (when given).
bool WriteErrorCsv(const std::string& dataDir, std::string_view text, std::string_view location,
                   plat::FileError* failure = nullptr);

}  // namespace logging
