#include <cstdio>

#include "core/main_dialog.h"
#include "platform/loop.h"
#include "ui/headless/headless_ui.h"

int main(int argc, char** argv) {
  ui::HeadlessUi headless;
  headless.SetEcho(stdout);
  plat::SetUi(&headless);
  plat::PollLoop loop;
  core::CORVADlg dlg(loop);
  if (!dlg.Create()) return 0;
  return dlg.Run();
}
