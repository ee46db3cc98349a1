// The conversion worker thread: page file to TIFF, delivery, file name to the host.
//
// StartConversion (user-interface thread) takes a copy of everything the conversion needs and starts it, or
// queues it behind the running one. The thread posts WM_APP+0x14 (0, 0) when it starts and (99, result) when it
// ends, and sends the delivered name with WM_APP+0x16, one message per byte, waiting for each. The file
// layer's error boxes are shown on the user-interface thread, so the worker never waits for a person.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "convert/converter.h"
#include "platform/window.h"

namespace core { class CORVADlg; }

namespace convert {

class ConversionWorker {
 public:
  explicit ConversionWorker(core::CORVADlg& dlg);
  ~ConversionWorker();
  ConversionWorker(const ConversionWorker&) = delete;
  ConversionWorker& operator=(const ConversionWorker&) = delete;

  // The call's page file (g_pageFilePath) is complete: convert and deliver it, now or after the running one.
  void StartConversion();
  // At start-up (under "/r" after WM_USER_START): page files an earlier process left in faxtmp when it ended during
  // a call are cut back to their completed pages, logged, converted and delivered (one without a completed page is
  // moved aside into faxtmp's "incomplete" folder); under "/r" the TIFFs a failed move left there are moved and
  // announced.
  void RetryStrandedTiffs();
  // WM_APP+0x14: 0 started, 99 finished.
  void OnWorkerMessage(plat::WPARAM code);

  // Page files waiting for the running conversion.
  size_t waiting() const { return queue_.waiting(); }

  // The message the worker posts to show a file error box (to its own window; payload: the path).
  static constexpr uint32_t kFileErrorMessage = plat::WM_APP + 0x40;

 private:
  class BoxWindow;

  ConversionJob SnapshotJob() const;
  // The page files left in dir; true when a conversion was handed one.
  bool RecoverPageFiles(const std::string& dir);
  void Submit(ConversionJob job);
  void Launch(ConversionJob job);
  // The thread's body.
  void Work(plat::HWND mainWnd, plat::HWND boxWnd, ConversionJob job);

  core::CORVADlg& dlg_;
  ConversionQueue queue_;
  std::thread thread_;
  std::unique_ptr<BoxWindow> boxes_;
  // A failed move into the host's folder, set by the thread before its end message and shown at it.
  std::mutex moveErrorMu_;
  std::string moveErrorText_;
};

}  // namespace convert
