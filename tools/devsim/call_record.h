// Everything one simulated call records for its closing JSON line. Times are milliseconds since the
// call started (monotonic clock); -1 means the moment never came.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace devsim {

struct TimedText {
  int64_t t;
  std::string text;
};

struct DataBlock {
  int64_t tFirst;  // first byte after CONNECT
  int64_t tEnd;    // DLE ETX
  int64_t bytes;   // after DLE un-doubling
};

struct CallRecord {
  int id = 0;
  char kind = 'R';  // 'R' public line, 'S' local fax machine
  std::string number;
  std::string document;
  int rate = 14400;
  double noiseDbm0 = 0;  // only when noise is on
  bool noise = false;
  int delayMs = 0;
  std::string ident;

  std::string outcome;  // completed, refused, no_reply, routed_away, unanswered, dropped, released, aborted, timeout
  std::string routedTo;  // "pc", "fax_machine" or "public_line"

  // Moments of the call.
  int64_t tNotify = -1;
  int64_t tAccept = -1;  // the PC's answer to the notification (ACK or NAK)
  std::string acceptAnswer;
  std::vector<int64_t> rings;
  int64_t tTake = -1;     // the PC's ACK that takes the line
  int64_t tAta = -1;      // "ATA" from the PC
  int64_t tAnswered = -1;  // the modem was told the call is answered
  int64_t tConnect = -1;  // first "CONNECT" after the answer
  int64_t tPhaseE = -1;
  int64_t tRelease = -1;  // "S01:0" from the PC
  int64_t tOnHook = -1;   // the modem went on hook after the answer
  int64_t tEnd = -1;

  // Sender (remote fax) results.
  bool senderStarted = false;
  bool phaseE = false;
  int completionCode = -1;
  std::string completionText;
  int pagesSent = 0;
  int pagesConfirmed = 0;
  int pagesInFile = 0;
  int bitRate = 0;
  int rtn = 0;
  int rtp = 0;
  std::vector<TimedText> phaseD;  // responses the receiver gave to each page ("MCF", "RTN", ...)
  std::string remoteIdent;        // the CSI the PC sent
  int lateBlocks = 0;             // audio blocks that ran more than one block late
  int64_t maxLateUs = 0;

  // Modem port traffic.
  std::vector<TimedText> commands;     // command lines from the PC (without CR)
  std::vector<TimedText> results;      // lines the modem sent (echo included)
  std::vector<TimedText> pcFrames;     // HDLC frames the PC gave the modem, hex
  std::vector<TimedText> modemFrames;  // HDLC frames the modem delivered, hex (FCS included)
  std::vector<TimedText> pcStray;      // bytes that arrived while the modem was receiving (they abort it)
  std::vector<DataBlock> modemData;    // non-HDLC receive data (training check, pages)
  std::vector<TimedText> box;          // box port traffic in both directions, readable
  int lfDropped = 0;                   // LFs removed in lenient mode

  std::string ToJson() const;
};

std::string JsonString(const std::string& s);

}  // namespace devsim
