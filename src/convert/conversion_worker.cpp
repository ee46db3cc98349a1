#include "convert/conversion_worker.h"

#include <algorithm>
#include <system_error>

#include "core/main_dialog.h"
#include "convert/delivery.h"
#include "convert/page_file.h"
#include "core/messages.h"
#include "fax/fax_engine.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "platform/file.h"
#include "platform/ui.h"
#include "platform/folders.h"

namespace convert {

// A window of its own on the user-interface loop: the worker posts file errors to it, and it shows them there.
class ConversionWorker::BoxWindow final : public plat::Window {
 public:
  explicit BoxWindow(core::CORVADlg& dlg) : dlg_(dlg) { plat::CreateWindowFor(this, dlg.loop()); }
  ~BoxWindow() override {
    if (hwnd() != 0) plat::DestroyWindow(hwnd());
  }

  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override {
    if (msg != kFileErrorMessage) return 0;
    // The message owns its path text; taking it into a unique_ptr frees it once the box is closed.
    const std::unique_ptr<core::Payload> path = core::TakePayload(lParam);
    plat::Ui().MessageBox(dlg_.hwnd(), plat::FileErrorText(static_cast<int>(wParam), path->bytes), "Orvane",
                          plat::MB_OK | plat::MB_ICONWARNING);
    return 0;
  }
  void DiscardMessage(uint32_t msg, plat::WPARAM, plat::LPARAM lParam) override {
    // A message that is dropped unhandled still carries its payload, so it is taken here just to
    // be freed.
    if (msg == kFileErrorMessage) core::TakePayload(lParam);
  }

 private:
  core::CORVADlg& dlg_;
};

ConversionWorker::ConversionWorker(core::CORVADlg& dlg) : dlg_(dlg) {}

ConversionWorker::~ConversionWorker() {
  // The main window is gone by now, so a worker waiting on a name message is released and ends.
  if (thread_.joinable()) thread_.join();
}

// Paths and formats are copied on the calling thread, so a later settings change or a new call
// cannot alter a job that is waiting or running.
ConversionJob ConversionWorker::SnapshotJob() const {
  const auto& st = dlg_.st();
  const auto& cfg = dlg_.st().config;
  ConversionJob job;
  job.pageFilePath = st.g_pageFilePath;
  job.names.recvDir = st.g_recvDir;
  job.names.sendDir = st.g_sendDir;
  job.names.recvFormat = cfg.recvFormatCopy.empty() ? cfg.recvFilenameFormat : cfg.recvFormatCopy;
  job.names.sendFormat = cfg.sendFormatCopy.empty() ? cfg.sendFilenameFormat : cfg.sendFormatCopy;
  job.names.recvTimeFirst = cfg.recvFilename;
  job.names.sendTimeFirst = cfg.sendFilename;
  // Without "/r" faxtmp is itself the destination: nothing there is stranded.
  if (st.g_hostMode == 1) job.strandedDir = st.g_dataDir + "faxtmp" + plat::kPathSep;
  return job;
}

bool ConversionWorker::RecoverPageFiles(const std::string& dir) {
  bool any = false;
  for (const plat::FoundFile& f : plat::FindFiles(dir, "*.dat")) {
    if (f.isDirectory || !IsPageFileName(f.name)) continue;
    const std::string path = dir + f.name;
    // This process holds the single-instance lock and has not begun a call: the file's writer is gone.
    const CutBack cut = CutBackPageFile(path, -1);
    if (!cut.error.empty()) {
      Trace("[Recover] 受信中断ファイル:%s 読み込み失敗  理由:%s", path.c_str(), cut.error.c_str());
      continue;
    }
    if (cut.pages == 0) {
      // Nothing in it counts as received; kept for whoever wants to look, out of the way of later calls. A TIFF
      // beside it is what its failed conversion left: it goes along, or it would pass for a stranded fax.
      const std::string aside = dir + "incomplete" + plat::kPathSep;
      plat::CreateDirectories(aside);
      for (const std::string& name : {f.name, f.name.substr(0, f.name.size() - 4) + ".tif"}) {
        if (name != f.name && !plat::FileExists(dir + name)) continue;
        const MoveResult moved = MoveToFreeName(dir + name, aside + name);
        if (moved.moved) {
          Trace("[Recover] 受信済みページなし:%s -->> %s", (dir + name).c_str(), moved.path.c_str());
        } else {
          Trace("[Recover] 受信済みページなし:%s 移動失敗  理由:%s", (dir + name).c_str(), moved.error.Text().c_str());
        }
      }
      continue;
    }
    if (cut.closed) {
      // Its call had ended and logged it: only the conversion was cut short.
      Trace("[Recover] 変換中断ファイル:%s %d ページ", path.c_str(), cut.pages);
    } else {
      Trace("[Recover] 受信中断ファイル:%s %d ページ (%llu Byte)", path.c_str(), cut.pages,
            static_cast<unsigned long long>(cut.size));
      dlg_.fax().callEnd().WriteInterruptedCallLog(path, cut.pages, cut.lastPageParams);
    }
    ConversionJob job = SnapshotJob();
    job.pageFilePath = path;
    Submit(std::move(job));
    any = true;
  }
  return any;
}

void ConversionWorker::RetryStrandedTiffs() {
  const auto& st = dlg_.st();
  const std::string dir = st.g_dataDir + "faxtmp" + plat::kPathSep;
  // Under "/r" each conversion moves the stranded TIFFs too.
  if (RecoverPageFiles(dir) || st.g_hostMode != 1) return;
  const auto files = plat::FindFiles(dir, "*.tif");
  const bool any = std::any_of(files.begin(), files.end(), [&](const plat::FoundFile& f) {
    return !f.isDirectory && IsStrandedTiffName(f.name) &&
           !plat::FileExists(dir + f.name.substr(0, f.name.size() - 4) + ".dat");
  });
  if (!any) return;
  ConversionJob job = SnapshotJob();
  job.pageFilePath.clear();
  Submit(std::move(job));
}

void ConversionWorker::StartConversion() { Submit(SnapshotJob()); }

void ConversionWorker::Submit(ConversionJob job) {
  std::optional<ConversionJob> now = queue_.Submit(std::move(job), [](const std::string& line) { Trace("%s", line.c_str()); });
  dlg_.st().converterBusy = queue_.busy() ? 1 : 0;
  if (now) Launch(std::move(*now));
}

void ConversionWorker::OnWorkerMessage(plat::WPARAM code) {
  if (code == 0) {
    Trace("MD(DAT) ->->-> TIFF 変換開始");
    return;
  }
  if (code != 99) return;
  // The finished job is taken off first, so converterBusy already reflects whether another one
  // follows.
  std::optional<ConversionJob> next = queue_.Finished();
  dlg_.st().converterBusy = queue_.busy() ? 1 : 0;
  Trace("MD(DAT) ->->-> TIFF 変換終了");
  std::string moveError;
  {
    std::lock_guard lock(moveErrorMu_);
    // Swapping empties the shared text under the lock, so each error is shown once.
    moveError.swap(moveErrorText_);
  }
  if (!moveError.empty()) dlg_.SetControlText(1029, moveError);
  if (next) Launch(std::move(*next));
}

void ConversionWorker::Launch(ConversionJob job) {
  // The previous thread has posted its end message: only its return is left.
  if (thread_.joinable()) thread_.join();
  if (!boxes_) boxes_ = std::make_unique<BoxWindow>(dlg_);
  const plat::HWND mainWnd = dlg_.st().g_mainWnd != 0 ? dlg_.st().g_mainWnd : dlg_.hwnd();
  try {
    thread_ = std::thread(&ConversionWorker::Work, this, mainWnd, boxes_->hwnd(), std::move(job));
  } catch (const std::system_error& e) {
    // Without a thread the page file stays in faxtmp; the conversion counts as ended so the next can run.
    Trace("MHtoTIFF_Thread start failed: %s", e.what());
    // Posting the usual end message sends the failure through OnWorkerMessage, which then launches
    // the next job in the normal way.
    plat::PostMessage(mainWnd, core::WM_APP_CONVERT, 99, kConvertDone);
  }
}

void ConversionWorker::Work(plat::HWND mainWnd, plat::HWND boxWnd, ConversionJob job) {
  auto& st = dlg_.st();
  st.g_convRunning = 1;
  plat::PostMessage(mainWnd, core::WM_APP_CONVERT, 0, 0);

  ConvertHooks hooks;
  hooks.trace = [](const std::string& line) { Trace("%s", line.c_str()); };
  // The window handle is captured by value and the text is posted, so the conversion goes on while
  // the box is open.
  hooks.fileError = [boxWnd](int cause, const std::string& path) {
    core::PostPayload(boxWnd, kFileErrorMessage, static_cast<plat::WPARAM>(cause), path);
  };
  // The host reads each name in its own code page, one byte per message.
  auto announce = [&](const std::string& deliveredName, bool publicLine) {
    const std::string name = plat::Utf8ToCp932(deliveredName);
    // SendMessage returns only after the main window has handled the byte, which keeps the bytes
    // and the names in order.
    for (const NameMessage& m : FileNameMessages(name, publicLine))
      plat::SendMessage(mainWnd, core::WM_APP_FILENAME, m.code, m.lParam);
  };
  ConversionOutcome out;
  std::string moveError;
  if (!job.pageFilePath.empty()) {
    out = RunConversionJob(job, hooks);
    if (!out.lastErrorText.empty()) st.g_lastErrorText.set(out.lastErrorText);
    moveError = out.moveErrorText;
    if (out.delivered()) announce(out.deliveredName, out.publicLine);
  }
  if (!job.strandedDir.empty()) {
    // A TIFF whose own delivery has just failed is passed as the one to skip, so the same move is
    // not tried again at once.
    const std::string skip = out.delivered() ? std::string() : out.tiffPath;
    for (const Redelivery& r : RedeliverStranded(job.strandedDir, job.names, skip, hooks)) {
      if (r.destinationPath.empty()) {
        // A later failure replaces an earlier one, so a single message is shown at the end of the
        // job.
        moveError = r.moveErrorText;
        st.g_lastErrorText.set(moveError);
      } else {
        announce(r.deliveredName, r.publicLine);
      }
    }
  }
  if (!moveError.empty()) {
    // The text must be stored before 99 is posted, because the handler of that message collects
    // it.
    std::lock_guard lock(moveErrorMu_);
    moveErrorText_ = moveError;
  }

  st.g_convRunning = 0;
  plat::PostMessage(mainWnd, core::WM_APP_CONVERT, 99, out.result);
}

}  // namespace convert
