// Modem input in any step (error correction's with it on): the first byte picks the step, the second the modem state; the rest is cut at 0xFE
// into chunks, each delivered as an HDLC frame (when it starts with 0xFF) or as a result line, with the timers
// of a short while run after each. Nothing may crash, hang or read outside what arrived.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "core/main_dialog.h"
#include "fax/fax_engine.h"
#include "platform/loop.h"
#include "platform/ui.h"
#include "ui/headless/headless_ui.h"

namespace {

const int kSteps[] = {0,     1,     999,   10001, 10002, 10003, 10004, 10005, 10006, 10007, 10008, 10009,
                      10010, 10011, 10012, 10013, 10014, 10015, 10016, 10017, 10018, 10019, 10020, 10021,
                      10022, 10023, 10024, 10025, 10031, 10032, 10033, 10034, 10035};
const int kStates[] = {0, 1, 3, 7, 8, 10, 11, 12, 20};

// Everything one input runs on, made afresh for each: loop, user interface (its lists grow with what runs) and
// folders. Nothing an input leaves behind reaches the next, so libFuzzer's leak check stays on.
struct World {
  World() {
    plat::SetUi(&ui);
    dir = std::filesystem::temp_directory_path().string() + "/orva-fuzz-fax-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(dir + "log");
    std::filesystem::create_directories(dir + "faxtmp");
  }
  ~World() {
    plat::SetUi(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  ui::HeadlessUi ui;
  plat::VirtualLoop loop{1766048400000};
  std::string dir;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  World world;
  core::CORVADlg dlg(world.loop);
  plat::CreateWindowFor(&dlg, world.loop, "Orvane", false);
  plat::Ui().CreateDialog(dlg.hwnd(), 102);
  auto& st = dlg.st();
  st.g_dataDir = world.dir;
  st.g_lineInUse = 1;
  st.g_callDirection = data[0] & 1;
  st.callStep = kSteps[data[0] % (sizeof kSteps / sizeof kSteps[0])];
  st.modemState = kStates[data[1] % (sizeof kStates / sizeof kStates[0])];
  // The error-correction steps run in a call that uses it.
  dlg.fax().state().ecm.active = st.callStep >= 10031 ? 1 : 0;
  std::string chunk;
  auto deliver = [&] {
    if (!chunk.empty() && static_cast<uint8_t>(chunk[0]) == 0xFF) {
      dlg.fax().OnHdlcFrame(chunk);
    } else {
      dlg.fax().OnModemLine(chunk);
    }
    chunk.clear();
    world.loop.Advance(200);
  };
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 0xFE) {
      deliver();
    } else {
      chunk.push_back(static_cast<char>(data[i]));
    }
  }
  deliver();
  plat::DestroyWindow(dlg.hwnd());
  world.loop.ServeReady();
  return 0;
}
