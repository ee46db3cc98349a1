// An engine dialog with a window but without the start-up sequence, in-memory serial devices, and the trace
// lines and receive events captured, so one subsystem at a time runs on a VirtualLoop.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../support/engine_fixture.h"
#include "core/messages.h"
#include "log/trace.h"
#include "serial/device.h"
#include "serial/ports.h"

namespace orva_test {

// Collects trace lines (WM_APP+0x10 code 1) or receive events (WM_APP+0x12) posted to it.
class Recorder : public plat::Window {
 public:
  explicit Recorder(plat::MessageLoop& loop) { plat::CreateWindowFor(this, loop, "recorder", false); }
  ~Recorder() override { plat::DestroyWindow(hwnd()); }

  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    std::lock_guard lock(mu);
    if (msg == core::WM_APP_EVENTLOG && w == 1) {
      lines.push_back(core::TakePayload(l)->bytes);
    } else if (msg == core::WM_APP_RECEIVE) {
      if (w == core::kRecvBoxText || w == core::kRecvModemLine || w == core::kRecvHdlcFrame) {
        events.push_back({static_cast<int>(w), core::TakePayload(l)->bytes});
      } else {
        events.push_back({static_cast<int>(w), std::to_string(l)});
      }
    } else {
      posted.push_back({static_cast<int64_t>(msg), static_cast<int64_t>(w), l});
    }
    return 0;
  }
  void DiscardMessage(uint32_t msg, plat::WPARAM w, plat::LPARAM l) override {
    if (msg == core::WM_APP_EVENTLOG || (msg == core::WM_APP_RECEIVE && w != core::kRecvBoxAck &&
                                         w != core::kRecvPageBuffer)) {
      core::TakePayload(l);
    }
  }

  struct Event {
    int code;
    std::string text;
  };
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<Event> events;
  std::vector<std::array<int64_t, 3>> posted;  // any other message: msg, wParam, lParam
};

class PortFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    serial::SetDeviceFactory(&mem);
    MakeDialog();
    plat::CreateWindowFor(&dlg(), loop(), "Orvane", false);
    plat::Ui().CreateDialog(dlg().hwnd(), 102);
    st().g_mainWnd = dlg().hwnd();
    traces = std::make_unique<Recorder>(loop());
    logging::SetTraceWindow(traces->hwnd());
    dlg().cfg().machinePort = kBoxCom;
    dlg().cfg().faxPort = kModemCom;
  }
  void TearDown() override {
    logging::SetTraceWindow(0);
    traces.reset();
    EngineFixture::TearDown();
    serial::SetDeviceFactory(nullptr);
  }

  // Trace lines so far (time stamps cut off), served first.
  std::vector<std::string> Lines() {
    loop().ServeReady();
    std::vector<std::string> out;
    std::lock_guard lock(traces->mu);
    for (auto l : traces->lines) {
      auto t = l.rfind(" T[");
      out.push_back(t == std::string::npos ? l : l.substr(0, t));
    }
    return out;
  }
  bool Traced(const std::string& line) {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }
  int CountTraced(const std::string& line) {
    int n = 0;
    for (const auto& l : Lines()) n += l == line;
    return n;
  }
  void ClearLines() {
    loop().ServeReady();
    std::lock_guard lock(traces->mu);
    traces->lines.clear();
  }
  // Bytes from the box, handled by the dialog as they would be.
  void FromBox(const std::string& bytes) {
    ASSERT_TRUE(mem.Inject(kBoxCom, bytes));
    loop().ServeReady();
  }
  std::string ToBox() { return mem.TakeWritten(kBoxCom); }

  static constexpr int kBoxCom = 3;
  static constexpr int kModemCom = 4;
  serial::MemoryDeviceFactory mem;
  std::unique_ptr<Recorder> traces;
};

}  // namespace orva_test
