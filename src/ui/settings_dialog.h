// CCONFIG: the settings dialog (template 137). Modal in a nested loop, so the engine keeps running under it.
// Everything that needs the line or the box is a request to the main dialog (WM_APP+0x13) and its answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/ui.h"
#include "platform/window.h"

namespace core { class CORVADlg; }

namespace ui {

enum SettingsControl : int {
  kCfgBoxPort = 1064,
  kCfgFaxPort = 1065,
  kCfgSearch = 1018,
  kCfgAnim0 = 1047,  // .. 1050
  kCfgAreaNo = 1057,
  kCfgLineNo = 1002,
  kCfgCsi = 1001,
  kCfgSendTo = 1038,
  kCfgRecvBy = 1039,
  kCfgDetails = 1015,
  kCfgPaper = 1041,
  kCfgBaud = 1042,
  kCfgCheckError = 1046,
  kCfgChangeTime = 1021,
  kCfgDialTime = 1052,
  kCfgOutLine = 1022,
};

class CCONFIG : public plat::Window {
 public:
  static constexpr int kDetailCount = 13;
  static constexpr std::array<int, kDetailCount> kDetailControls = {1008, 1012, 1041, 1013, 1042, 1046, 1009,
                                                                    1014, 1021, 1054, 1052, 1055, 1022};

  explicit CCONFIG(core::CORVADlg& dlg);
  ~CCONFIG() override;

  // Creates the window, runs it until OK or cancel closes it, destroys it. IDOK or IDCANCEL.
  int DoModal(plat::HWND mainWnd);
  plat::HWND Hwnd() const { return hwnd(); }

  plat::LRESULT WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) override;

  // "SELECT MODE" to the list selections and back.
  static void SelectModeToLists(int selectMode, int& recvIndex, int& sendIndex);
  static int ListsToSelectMode(int recvIndex, int sendIndex);

 private:
  void OnInitDialog();
  void FillPortEdits();
  void OnDetails();
  void OnSlideTick();
  void OnSearch();
  void OnAnimationTick();
  void OnAnswer(plat::WPARAM code, plat::LPARAM lParam);
  void OnSaveAllowed();
  void EndDialog(int result);

  core::CORVADlg& dlg_;
  plat::HWND mainWnd_ = 0;
  int result_ = 0;
  int searchTicks_ = 0;
  int detailsShown_ = 0;
  int slideHeight_ = 200;
  int captionHeight_ = 0;
  int width_ = 0;
  std::array<plat::Rect, kDetailCount> detailRects_{};
  int checkFaxError_ = 0;
};

}  // namespace ui
