// The fax engine's own state: the modem preparation, the call steps, the frame fields and the page file.
// Values other subsystems read (modemState, callStep, g_exitRes, g_lineInUse, ...) live in core::EngineState.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fax/ecm_frames.h"
#include "platform/file.h"

namespace fax {

// Fields of the HDLC frame analysis; the call start clears most of them.
struct FrameState {
  std::array<uint8_t, 128> hdlcFrame{};
  int hdlcLength = 0;  // index of the ETX of the closing DLE ETX in hdlcFrame
  int lastFcf = 0;
  int hdlcFinal = 0;
  int receivedFrames = 0;  // 0x01 DCS, 0x02 MPS, 0x04 DCN, 0x08 EOM, 0x10 TSI
  int mpsSeen = 0, eomSeen = 0, eopSeen = 0, dcnSeen = 0;
  int dcsRate = 0;
  int pageParams = 0;
  uint16_t dcsWarning = 0;
  std::array<uint8_t, 128> remoteIdFrame{};
  // DCS bit 27: the sender took the error correction the DIS offered.
  int dcsEcm = 0;
};

// Error correction of the running call: the block being collected and the answer to the sender's command.
struct EcmState {
  int active = 0;  // this call's pages come as ECM frames
  HdlcBitReceiver receiver;
  EcmBlock block;
  int goodFrames = 0, badFrames = 0, rcpFrames = 0;  // of the current transmission
  int framesSinceAnswer = 0;                         // FCD frames taken since the last answer
  int answer = 0;         // HdlcKind of the answer to send
  int repeated = 0;       // the answer repeats one already given: nothing to move on
  int pprCount = 0;       // PPRs for the current block
  int longTrain = 0;      // the next block starts with a long training (after CTR)
  int carrierWaitMs = 0;  // waited for the block's carrier so far
  int confirmed = 0;      // lastPage/lastBlock were confirmed with MCF or ERR
  int lastPage = -1, lastBlock = -1, lastFrames = 0;  // counters of the last PPS
  int lastPageEnd = 0;    // the last confirmed block ended its page: MPS, EOP or EOM (FCF), else 0
  std::array<uint8_t, 32> pprMap{};
};

// "COPY QUALITY CHECK": the judgement of the last page and the copies of the page being asked for again.
struct CopyQualityState {
  int damaged = 0;     // the last page's bad lines are over the limits
  int rtnSent = 0;     // the answer going out is RTN
  int rtnCount = 0;    // RTNs for the page being received
  uint32_t lastBad = 0;
  // The page's best copy so far (its whole record) and its bad lines; empty while none was refused.
  std::vector<uint8_t> bestRecord;
  uint32_t bestBad = 0, bestLines = 0;
  int bestCopy = 0;  // which copy it was (1 = the first)
};

struct PageFileState {
  plat::File pageFile;
  int pageFileOpen = 0;
  int64_t g_pageHeaderOffset = 32;
  int64_t g_nextHeaderOffset = 32;
  int64_t g_prevHeaderOffset = 32;  // the record before g_pageHeaderOffset's (32: none)
  std::array<uint8_t, 16> g_pageHeader{};
  std::array<uint8_t, 32> g_fileHeader{};
  int64_t g_pageBytes = 0;
  int64_t g_totalPageBytes = 0;
};

struct FaxState {
  // Modem preparation
  int initRetries = 0;
  std::string lastModemCommand;
  std::array<std::string, 2> g_lastPortCommand;
  int testMode = 0;
  int testInitActive = 0;
  int testInitTicks = 0;
  int boxInitResent = 0;

  // Call steps
  int offHookStep = 0;
  int g_failedStep = 0;
  int hdlcRetry = 0;
  int trainRetry = 0;
  int g_pagesReceived = 0;
  int g_processTicks = 0;
  int cancelFailed = 0;
  // The step tick is armed and will send the command that the next line answers; a line before it is stray.
  int commandDue = 0;
  // Frame receives repeated after "ERROR" (bad check sequence) in the current step, and the last such line.
  int frameRetries = 0;
  // Training check ("TRAINING CHECK" 1): FTT answered to the step's training, and how many this call.
  int fttSent = 0;
  int fttCount = 0;
  int frameRetryStep = 0;
  std::string frameErrorLine;
  // MCF has answered EOP or EOM: the sender counts the document as delivered, so the call does too.
  int documentConfirmed = 0;
  // A block of the current page could not be written: the page must not be confirmed with MCF.
  int pageWriteFailed = 0;
  // Acceptable lines (the cleaner's count) of each page whose record is complete in the page file, in order.
  std::vector<uint32_t> pageLines;
  // Pages answered with MCF after MPS, EOM or EOP: the sender holds them as delivered, so they are kept.
  int pagesConfirmed = 0;
  // None of the pages that count holds an acceptable line: nothing was delivered and the call ends as failed.
  int nothingDelivered = 0;
  // The confirmed pages of a failed call wait to be converted until the host has heard the call's end.
  int conversionDue = 0;
  std::time_t callStartTime = 0;
  std::string lastFileErrorText;  // the system error text of the last file error

  FrameState frame;
  PageFileState page;
  EcmState ecm;
  CopyQualityState quality;
};

}  // namespace fax
