// Names of the converted file: the TIFF next to the page file, and the delivered name in the host's folders
// (also written to the communication log).
#pragma once

#include <string>
#include <string_view>

#include "convert/hooks.h"

namespace convert {

inline constexpr std::string_view kDefaultRecvFormat = "MLRF%s_%s";
inline constexpr std::string_view kDefaultSendFormat = "MLSF%s_%s";

// The name settings in force for one conversion (a copy, taken when it starts).
struct NameSettings {
  std::string recvDir;  // g_recvDir
  std::string sendDir;  // g_sendDir
  std::string recvFormat = std::string(kDefaultRecvFormat);  // "RECV FILENAME FORMAT"
  std::string sendFormat = std::string(kDefaultSendFormat);  // "SEND FILENAME FORMAT"
  int recvTimeFirst = 1;  // "RECV FILENAME": non-zero puts the date-time first
  int sendTimeFirst = 1;  // "SEND FILENAME"
};

// The page file path with its final ".dat" replaced by ".tif" (".tif" appended when it has none).
std::string TiffPathFor(std::string_view pageFilePath);

// The text after the last path separator.
std::string_view FileNameOf(std::string_view path);

// A name format is used only if it is a plain file name: one or two "%s", otherwise only "%%" after a '%',
// printable characters (valid UTF-8), no '\\', '/', ':' or "..", and no leading '.'.
bool IsSafeNameFormat(std::string_view format);

// Substitutes first and second for the "%s" of format, "%%" by '%'. An unsafe format is traced and replaced
// by fallback.
std::string FormatName(std::string_view format, std::string_view fallback, std::string_view first,
                       std::string_view second, const TraceFn& trace);

// Keeps digits, ASCII letters and '_'; everything else is left out.
std::string SanitizeNamePart(std::string_view part);

// The parts of a page file name "<kind><number>@<time>.dat".
struct PageFileName {
  bool publicLine = false;  // first character 'R' or 'r'
  std::string number;       // sanitised
  std::string time;         // sanitised
};
PageFileName ParsePageFileName(std::string_view pageFilePath);

// The delivery path of a page file's TIFF: receive folder + format(...) + "_N.tif" for the public line,
// send folder + format(...) + ".tif" for the local fax machine. A folder that is not an absolute path is
// traced and replaced by the page file's own folder.
std::string DestinationPath(const NameSettings& settings, std::string_view pageFilePath, const TraceFn& trace);

}  // namespace convert
