// CORVADlg: the main dialog. It owns the engine state and the subsystems, sorts every message and timer tick to
// its handler, and offers the two helpers every subsystem uses: PostToHost and SetControlText.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/engine_state.h"
#include "platform/loop.h"
#include "platform/window.h"

namespace app { class Startup; }
namespace logging { class EventLog; }
namespace config { class ConfigStore; }
namespace ui { class MainWindow; }
namespace host { class HostLink; }
namespace serial { class Ports; }
namespace devices { class Devices; }
namespace box { class BoxProtocol; }
namespace fax { class FaxEngine; }
namespace convert { class ConversionWorker; }

namespace core {

class CORVADlg : public plat::Window {
 public:
  explicit CORVADlg(plat::MessageLoop& loop);
  ~CORVADlg() override;

  // Creates the window and runs the initialisation; then Run() serves it until the dialog ends.
  bool Create();
  int Run();
  // Ends the modal loop (the exit step's last action).
  void EndDialog(int result);
  // Tear-down of the window (the destroy handler); safe to call twice.
  void Destroy();
  bool Ended() const { return ended_; }

  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void DiscardMessage(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;
  void OnTimer(uint32_t id);

  // Posts to the host application (under "/r" only; to "WinMSGTest" under "/b"). Always 1.
  int PostToHost(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam);
  // Sets a control of the main window and repaints it.
  void SetControlText(int controlId, std::string_view text);
  // A page's received size in a status text (see plat::UiBackend::SetProgressText).
  void SetProgressText(int controlId, std::string_view text, int page, int64_t bytes);
  std::string GetControlText(int controlId);

  plat::HWND hwnd() const { return Window::hwnd(); }
  plat::MessageLoop& loop() { return loop_; }
  EngineState& st() { return st_; }
  config::ConfigRecord& cfg() { return st_.config; }

  // Subsystems.
  app::Startup& startup() { return *startup_; }
  logging::EventLog& eventLog() { return *eventLog_; }
  config::ConfigStore& configStore() { return *configStore_; }
  ui::MainWindow& mainWindow() { return *mainWindow_; }
  host::HostLink& host() { return *host_; }
  serial::Ports& ports() { return *ports_; }
  devices::Devices& devices() { return *devices_; }
  box::BoxProtocol& box() { return *box_; }
  fax::FaxEngine& fax() { return *fax_; }
  convert::ConversionWorker& converter() { return *converter_; }

  // Timers of the main window.
  void SetTimer(uint32_t id, uint32_t ms);
  void KillTimer(uint32_t id);

 private:
  void OnSecondTick();
  void OnPrivateReceive(plat::WPARAM code, plat::LPARAM lParam);

  plat::MessageLoop& loop_;
  EngineState st_;
  bool ended_ = false;
  bool destroyed_ = false;
  std::unique_ptr<app::Startup> startup_;
  std::unique_ptr<logging::EventLog> eventLog_;
  std::unique_ptr<config::ConfigStore> configStore_;
  std::unique_ptr<ui::MainWindow> mainWindow_;
  std::unique_ptr<host::HostLink> host_;
  std::unique_ptr<serial::Ports> ports_;
  std::unique_ptr<devices::Devices> devices_;
  std::unique_ptr<box::BoxProtocol> box_;
  std::unique_ptr<fax::FaxEngine> fax_;
  std::unique_ptr<convert::ConversionWorker> converter_;
};

}  // namespace core
