// What orva-inbox tells of past calls and of itself: the list of received faxes from the communication logs
// (text or JSON), and whether reception runs, on which devices, with the last call.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "inbox/fax_facts.h"

namespace inbox {

// One call of the communication logs, with what its delivered name tells.
struct ListedCall {
  FaxFacts facts;
  bool delivered = false;  // the file is there
};
std::vector<ListedCall> ListCalls(const std::string& dataDir);

// One line per call: "2027-01-04 21:00:28  public  0312345678  DEVSIM  1 page  complete  /path/file.tif".
void PrintList(FILE* out, const std::vector<ListedCall>& calls);
// A JSON array of objects, one per call.
void PrintJson(FILE* out, const std::vector<ListedCall>& calls);

// The event-log files (Shift-JIS) as UTF-8 lines, bytes that are not text escaped as in orva's --trace copy:
// the given files, else every file of the data folder's event log, oldest first. False (after a line on
// stderr) when a given file cannot be read.
bool PrintEventLogs(FILE* out, const std::string& dataDir, const std::vector<std::string>& files);
// One Shift-JIS text as UTF-8 with what is not text escaped.
std::string ReadableLog(std::string_view cp932);

// The running orva-inbox's state, in its runtime folder: written on each change, removed at its end.
std::string StatusFilePath();
void WriteStatusFile(const std::vector<std::pair<std::string, std::string>>& values);
void RemoveStatusFile();

// The running orva-inbox's state file as keys and values (empty when there is none).
std::map<std::string, std::string> ReadStatusFile();

// Whether pid is a child of parent (so that a signal meant for orva reaches no other process).
bool IsChildOf(int pid, int parent);

// orva-inbox --status: 0 when reception runs, 3 when it does not.
int PrintStatus(FILE* out, const std::string& dataDir);

}  // namespace inbox
