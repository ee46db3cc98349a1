// "COPY QUALITY CHECK": each page is judged at its end by the cleaner; a damaged one is answered RTN instead
// of MCF, so the sender trains again (stepping down as its DCS handling allows) and sends the page again. The
// refused copy is cut off the page file, which so keeps only the accepted one. After kMaxRtn RTNs for one page
// its best copy is taken with MCF.
#include <cstdint>

#include "config/setting_values.h"
#include "core/main_dialog.h"
#include "fax/call_steps.h"
#include "fax/fax_state.h"
#include "fax/hdlc.h"
#include "fax/page_file.h"
#include "log/trace.h"

namespace fax {

namespace {

// A page is damaged when more than 1 % of its lines are bad, or more than kMaxBadRun of them follow each
// other (about 2 mm of a fine page: a band a reader notices even on a page that is clean otherwise).
constexpr uint32_t kMaxBadRun = 16;
constexpr int kMaxRtn = 3;

}  // namespace

bool CallSteps::CopyQualityOn() const {
  return config::InUse(config::kCopyQualityCheckValues, dlg_.cfg().copyQualityCheck) == 1 && !s_.ecm.active;
}

void CallSteps::JudgeCopy(int page, uint32_t lines, uint32_t bad, uint32_t run) {
  auto& q = s_.quality;
  q.damaged = 0;
  if (!CopyQualityOn()) return;
  q.lastBad = bad;
  q.damaged = uint64_t{bad} * 100 > uint64_t{lines} + bad || run > kMaxBadRun;
  Trace("ST10015:ページ%d 不良ライン数:%u 最長連続:%u%s", page, bad, run, q.damaged ? " 品質不良" : "");
}

int CallSteps::PageAnswer() {
  auto& q = s_.quality;
  q.rtnSent = 0;
  if (!q.damaged) return kMcf;
  if (q.rtnCount < kMaxRtn) {
    KeepIfBestCopy();
    q.rtnSent = 1;
    return kRtn;
  }
  return TakeBestCopy() ? kMcf : kDcn;
}

void CallSteps::KeepIfBestCopy() {
  auto& q = s_.quality;
  if (!q.bestRecord.empty() && q.bestBad <= q.lastBad) return;
  if (!page_.ReadTail(s_.page.g_pageHeaderOffset, q.bestRecord)) {
    q.bestRecord.clear();  // the copies to come are judged alone
    return;
  }
  q.bestBad = q.lastBad;
  q.bestLines = s_.pageLines.empty() ? 0 : s_.pageLines.back();
  q.bestCopy = q.rtnCount + 1;
}

bool CallSteps::TakeBestCopy() {
  auto& q = s_.quality;
  const int page = s_.g_pagesReceived;
  if (q.bestRecord.empty() || q.bestBad >= q.lastBad) {
    Trace("ST10018:ページ%d RTN %d回 最良の受信 %d回目 (不良ライン数:%u) を採用->MCF", page, q.rtnCount, q.rtnCount + 1,
          q.lastBad);
    return true;
  }
  // The best copy goes back where it was received, so its record's length and next field hold again.
  if (!page_.ReplaceTail(s_.page.g_pageHeaderOffset, q.bestRecord)) {
    FileError("ＦＡＸデータ書き込みエラー8 %s ", "FileWrite8:%s %s");
    dlg_.st().g_exitRes = 1;
    return false;
  }
  s_.page.g_nextHeaderOffset = s_.page.g_pageHeaderOffset + static_cast<int64_t>(q.bestRecord.size());
  if (!s_.pageLines.empty()) s_.pageLines.back() = q.bestLines;
  Trace("ST10018:ページ%d RTN %d回 最良の受信 %d回目 (不良ライン数:%u) を採用->MCF", page, q.rtnCount, q.bestCopy,
        q.bestBad);
  return true;
}

void CallSteps::PageRefused() {
  auto& q = s_.quality;
  auto& f = s_.frame;
  q.rtnSent = 0;
  q.rtnCount += 1;
  f.mpsSeen = f.eopSeen = f.eomSeen = 0;
  const int page = s_.g_pagesReceived;
  if (page_.DropLastPage()) {
    s_.g_pagesReceived -= 1;
    if (!s_.pageLines.empty()) s_.pageLines.pop_back();
  } else {
    // The refused copy stays as a page of its own: a page too many is better than a file cut in the wrong place.
    Trace("ページファイル切り詰め失敗 %s %s", dlg_.st().pageFilePath.c_str(), page_.ErrorText().c_str());
  }
  Trace("ST10018:RTN送信 ページ%d 再送要求 %d回目->10005", page, q.rtnCount);
  Next(10005, 1);
}

}  // namespace fax
