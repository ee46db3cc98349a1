/*
 * Runs the modal settings dialog: it fills the controls from the shared configuration and writes
 * them back when a save is allowed. DoModal creates the window and pumps the message loop until
 * result_ is no longer zero. Searching and saving first post a request to the main window, and
 * OnAnswer carries on when the reply arrives as the same message. Two timers drive the search
 * animation and the sliding details section. EndDialog only stops those timers and sets result_;
 * DoModal then destroys the window.
 */
#include "ui/settings_dialog.h"

#include <cstdio>

#include "core/main_dialog.h"
#include "core/messages.h"
#include "log/trace.h"
#include "platform/codec.h"
#include "res/resources.h"

namespace ui {

namespace {
// The position in each array is the list row, so the order must match the strings filled in by
// OnInitDialog. OnSaveAllowed uses the same arrays to turn the row back into the stored value.
constexpr int kPaperValues[] = {170, 169, 168};
constexpr int kBaudValues[] = {110, 78, 74};
constexpr uint32_t kTimerSearch = 100;
constexpr uint32_t kTimerSlide = 200;

// Turns a stored value into its list row: a faxBaud of 78 gives row 1. A value not in the array
// gives the fallback, which is row 0 for both callers.
int IndexOf(const int* values, int n, int value, int otherwise) {
  for (int i = 0; i < n; ++i)
    if (values[i] == value) return i;
  return otherwise;
}
}  // namespace

CCONFIG::CCONFIG(core::CORVADlg& dlg) : dlg_(dlg) {}

// DoModal destroys its own window before it returns, so this acts only if one still exists.
// IsWindow keeps a stale handle from being destroyed a second time.
CCONFIG::~CCONFIG() {
  if (hwnd() != 0 && plat::IsWindow(hwnd())) {
    plat::Ui().DestroyDialog(hwnd());
    plat::DestroyWindow(hwnd());
  }
}

void CCONFIG::SelectModeToLists(int selectMode, int& recvIndex, int& sendIndex) {
  // recv list: 0 "ＦＡＸ", 1 "ＰＣ"; send list: 0 "ＰＣ", 1 "公衆回線".
  switch (selectMode) {
    case 0: recvIndex = 1; sendIndex = 1; break;
    case 1: recvIndex = 0; sendIndex = 1; break;
    case 3: recvIndex = 1; sendIndex = 0; break;
    default: recvIndex = 0; sendIndex = 0; break;  // 2, and any value out of range
  }
}

// The inverse of SelectModeToLists for 0 to 3: mode 3 becomes rows 1 and 0, which give 3 again. A
// mode out of range, such as 7, becomes rows 0 and 0 and is therefore saved as 2. A list without a
// selection (-1) counts as row 0.
int CCONFIG::ListsToSelectMode(int recvIndex, int sendIndex) {
  const bool recvPc = recvIndex == 1, sendPublic = sendIndex == 1;
  if (sendPublic) return recvPc ? 0 : 1;
  return recvPc ? 3 : 2;
}

int CCONFIG::DoModal(plat::HWND mainWnd) {
  mainWnd_ = mainWnd;
  // Zero means "still running" to the loop below, so EndDialog must be given a non-zero result.
  result_ = 0;
  auto& u = plat::Ui();
  const plat::HWND h = plat::CreateWindowFor(this, dlg_.loop(), "設定");
  u.CreateOwnedDialog(h, res::kDlgSettings, mainWnd);
  u.SetTitle(h, "設定");
  OnInitDialog();
  u.BeginModal(h, mainWnd);
  // A quit of the outer loop (the program ends) closes the dialog as a cancel.
  if (!dlg_.loop().RunUntil([this] { return result_ != 0; }) && result_ == 0) result_ = plat::IDCANCEL;
  u.EndModal(h, mainWnd);
  u.DestroyDialog(h);
  plat::DestroyWindow(h);
  return result_;
}

// Also called after a successful search, to replace the animation text with the ports then in the
// configuration. The width of 2 pads a single digit: port 3 shows as "COM 3".
void CCONFIG::FillPortEdits() {
  const auto& c = dlg_.cfg();
  char text[256];
  std::snprintf(text, sizeof text, "COM%2d  %s", static_cast<int>(c.machinePort), c.boxPortText.c_str());
  plat::Ui().SetControlText(hwnd(), kCfgBoxPort, text);
  std::snprintf(text, sizeof text, "COM%2d  %s", static_cast<int>(c.faxPort), c.modemPortText.c_str());
  plat::Ui().SetControlText(hwnd(), kCfgFaxPort, text);
}

void CCONFIG::OnInitDialog() {
  auto& u = plat::Ui();
  auto& c = dlg_.cfg();
  const plat::HWND h = hwnd();
  FillPortEdits();

  // This corrects the configuration itself, so the 10 stays even if the dialog is cancelled. A
  // zero passes through and leaves the list below without a selection.
  if (c.changeTime > 99) c.changeTime = 10;
  int recv = 0, send = 0;
  SelectModeToLists(c.selectMode, recv, send);
  auto fill = [&](int id, std::initializer_list<const char*> items, int selection) {
    u.ListReset(h, id);
    for (const char* i : items) u.ListAddString(h, id, i);
    u.ListSetSelection(h, id, selection);
  };
  fill(kCfgSendTo, {"ＰＣ", "公衆回線"}, send);
  fill(kCfgRecvBy, {"ＦＡＸ", "ＰＣ"}, recv);
  fill(kCfgPaper, {"A3,B4,A4サイズまで", "B4,A4サイズまで", "A4サイズまで"}, IndexOf(kPaperValues, 3, c.faxPapersize, 0));
  fill(kCfgBaud, {"14400bps", " 9600bps", " 4800bps"}, IndexOf(kBaudValues, 3, c.faxBaud, 0));
  u.ListReset(h, kCfgChangeTime);
  for (int m = 1; m <= 99; ++m) u.ListAddString(h, kCfgChangeTime, std::to_string(m) + " 分");
  u.ListSetSelection(h, kCfgChangeTime, c.changeTime >= 1 ? c.changeTime - 1 : -1);
  u.ListReset(h, kCfgDialTime);
  for (int i = 0; i <= 6; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "%.1f 秒", 3.0 + 0.5 * i);
    u.ListAddString(h, kCfgDialTime, t);
  }
  u.ListSetSelection(h, kCfgDialTime, c.dialDetectTime <= 6 ? c.dialDetectTime : -1);
  fill(kCfgOutLine, {"モード１", "モード２"}, c.outLineSelectMode <= 1 ? c.outLineSelectMode : -1);

  u.SetControlText(h, kCfgAreaNo, c.areaNo);
  u.SetControlText(h, kCfgLineNo, c.localLineno);
  u.SetControlText(h, kCfgCsi, c.faxCsi);
  checkFaxError_ = c.checkFaxerror != 0;
  u.CheckControl(h, kCfgCheckError, checkFaxError_);

  u.ShowControl(h, kCfgSearch, true);
  for (int i = 0; i < 4; ++i) u.ShowControl(h, kCfgAnim0 + i, false);

  captionHeight_ = u.CaptionHeight(h);
  width_ = u.GetWindowRect(h).width;
  for (int i = 0; i < kDetailCount; ++i) {
    detailRects_[i] = u.GetControlRect(h, kDetailControls[i]);
    // Starts each detail control 150 pixels higher, for the slide to bring down. One at y 260
    // starts at 110 and, after 14 moves of 10, rests at 250.
    detailRects_[i].y -= 150;
  }
  detailsShown_ = 0;
  slideHeight_ = 200;
  u.SetWindowSize(h, width_, captionHeight_ + 200, true);
  u.ShowWindow(h, true);
}

plat::LRESULT CCONFIG::WindowProc(uint32_t msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::WM_COMMAND:
      switch (static_cast<int>(wParam)) {
        case kCfgSearch: OnSearch(); break;
        case kCfgDetails: OnDetails(); break;
        // The flag follows the clicks and is what gets saved; the control's own state is not read
        // back.
        case kCfgCheckError: checkFaxError_ = !checkFaxError_; break;
        case plat::IDOK:  // the save request; the dialog stays open until the answer
          plat::PostMessage(mainWnd_, core::WM_APP_SETTINGS, 21, hwnd());
          break;
        case plat::IDCANCEL: EndDialog(plat::IDCANCEL); break;
        default: break;
      }
      return 0;
    case plat::WM_SYSCOMMAND:
      if (wParam == plat::SC_CLOSE) EndDialog(plat::IDCANCEL);
      return 0;
    case plat::WM_TIMER:
      if (wParam == kTimerSlide) OnSlideTick();
      else if (wParam == kTimerSearch) OnAnimationTick();
      return 0;
    case core::WM_APP_SETTINGS:
      OnAnswer(wParam, lParam);
      return 0;
    default:
      return 0;
  }
}

// The button stays disabled until the slide ends, because a click halfway would reset slideHeight_
// while the control rectangles were still between their two positions.
void CCONFIG::OnDetails() {
  plat::Ui().EnableControl(hwnd(), kCfgDetails, false);
  detailsShown_ = !detailsShown_;
  slideHeight_ = detailsShown_ ? 200 : 350;
  plat::SetTimer(hwnd(), kTimerSlide, 1);
}

void CCONFIG::OnSlideTick() {
  auto& u = plat::Ui();
  const plat::HWND h = hwnd();
  const int step = detailsShown_ ? 10 : -10;
  slideHeight_ += step;
  // The tick that reaches the limit stops the timer without moving anything. Opening therefore
  // moves at heights 210 to 340 and closing at 340 to 210, 14 steps each, which brings the
  // rectangles back to where they began.
  if (detailsShown_ ? slideHeight_ >= 350 : slideHeight_ <= 200) {
    plat::KillTimer(h, kTimerSlide);
    // Slid in, the section shows whole: its frame "FAX設定" ends a few pixels above 200, below the buttons.
    if (detailsShown_)
      for (int id : kDetailControls) u.ShowControl(h, id, true);
    u.EnableControl(h, kCfgDetails, true);
    u.Invalidate(h);
    return;
  }
  for (int i = 0; i < kDetailCount; ++i) {
    detailRects_[i].y += step;
    // While sliding, a control is visible only from y 200 down, so it does not appear over the
    // upper part of the dialog.
    const bool shown = detailRects_[i].y >= 200;
    u.ShowControl(h, kDetailControls[i], shown);
    u.MoveControl(h, kDetailControls[i], detailRects_[i], shown);
  }
  u.SetWindowSize(h, width_, captionHeight_ + slideHeight_, true);
}

void CCONFIG::OnSearch() { plat::PostMessage(mainWnd_, core::WM_APP_SETTINGS, 20, hwnd()); }

// Rearms its own timer, so the first tick comes 100 ms after the permission and later ones every
// 500 ms. Tick 5 shows picture 1 and "検索中"; even ticks show the dots.
void CCONFIG::OnAnimationTick() {
  auto& u = plat::Ui();
  const plat::HWND h = hwnd();
  plat::KillTimer(h, kTimerSearch);
  for (int i = 0; i < 4; ++i) u.ShowControl(h, kCfgAnim0 + i, i == searchTicks_ % 4);
  const char* text = searchTicks_ % 2 == 1 ? "検索中" : "・・・";
  u.SetControlText(h, kCfgBoxPort, text);
  u.SetControlText(h, kCfgFaxPort, text);
  ++searchTicks_;
  plat::SetTimer(h, kTimerSearch, 500);
}

// Codes 20 and 21 answer the search and save requests, with lParam 1 meaning allowed. Code 0
// brings the search result, where 2 is success.
void CCONFIG::OnAnswer(plat::WPARAM code, plat::LPARAM lParam) {
  auto& u = plat::Ui();
  const plat::HWND h = hwnd();
  switch (code) {
    case 20:
      if (lParam == 1) {
        plat::SetTimer(h, kTimerSearch, 100);
        searchTicks_ = 0;
        u.ShowControl(h, kCfgAnim0, true);
        u.ShowControl(h, kCfgSearch, false);
        plat::PostMessage(mainWnd_, core::WM_APP_SETTINGS, 12, h);
      } else {
        Trace("回線使用中なのでモデム検索は行えない");
      }
      break;
    case 21:
      if (lParam == 1) OnSaveAllowed();
      else Trace("回線使用中なので保存終了は行えない");
      break;
    case 0:
      Trace("検索結果:%s[%d]  所要時間:%d", lParam == 2 ? "成功" : "失敗", static_cast<int>(lParam), searchTicks_);
      // Stopped before the port fields are written, or a later tick would overwrite the result
      // with the animation text.
      plat::KillTimer(h, kTimerSearch);
      searchTicks_ = 0;
      for (int i = 0; i < 4; ++i) u.ShowControl(h, kCfgAnim0 + i, false);
      u.ShowControl(h, kCfgSearch, true);
      if (lParam == 2) {
        FillPortEdits();
      } else {
        u.SetControlText(h, kCfgBoxPort, "失敗");
        u.SetControlText(h, kCfgFaxPort, "失敗");
      }
      break;
    default:
      break;
  }
}

void CCONFIG::OnSaveAllowed() {
  auto& u = plat::Ui();
  auto& st = dlg_.st();
  auto& c = dlg_.cfg();
  const plat::HWND h = hwnd();
  const std::string areaNo = u.GetControlText(h, kCfgAreaNo);
  const std::string lineNo = u.GetControlText(h, kCfgLineNo);
  const std::string csi = u.GetControlText(h, kCfgCsi);
  // The line state is checked here as well as in the answer. Nothing has been stored yet, so
  // returning leaves the configuration unchanged and the dialog open.
  if (st.g_lineInUse) {
    Trace("[設定画面]回線利用中のため登録することはできません。");
    u.MessageBox(h, "回線利用中のため登録することはできません。", "確認", plat::MB_OK);
    return;
  }
  c.selectMode = static_cast<uint8_t>(ListsToSelectMode(u.ListGetSelection(h, kCfgRecvBy), u.ListGetSelection(h, kCfgSendTo)));
  // The record's field sizes (CP932 bytes, room for the terminating zero); "AREA NO" keeps 15 characters.
  c.areaNo = plat::Cp932Truncate(areaNo, 15);
  c.localLineno = plat::Cp932Truncate(lineNo, 29);
  c.faxCsi = plat::Cp932Truncate(csi, 29);
  const int paper = u.ListGetSelection(h, kCfgPaper);
  // Without a selection the first row is stored, which also keeps the index inside the array.
  c.faxPapersize = static_cast<uint8_t>(kPaperValues[paper >= 0 && paper < 3 ? paper : 0]);
  const int baud = u.ListGetSelection(h, kCfgBaud);
  c.faxBaud = static_cast<uint8_t>(kBaudValues[baud >= 0 && baud < 3 ? baud : 0]);
  c.checkFaxerror = static_cast<int8_t>(checkFaxError_);
  // In these three lists no selection keeps the stored value. Minutes start at 1, so row 9 is
  // saved as 10.
  if (int i = u.ListGetSelection(h, kCfgChangeTime); i >= 0) c.changeTime = static_cast<uint8_t>(i + 1);
  if (int i = u.ListGetSelection(h, kCfgDialTime); i >= 0) c.dialDetectTime = static_cast<uint8_t>(i);
  if (int i = u.ListGetSelection(h, kCfgOutLine); i >= 0) c.outLineSelectMode = static_cast<uint8_t>(i);
  EndDialog(plat::IDOK);
}

// Both timers may be running at this point. The window must outlive this call, since DoModal still
// uses it once its loop sees result_.
void CCONFIG::EndDialog(int result) {
  plat::KillTimer(hwnd(), kTimerSearch);
  plat::KillTimer(hwnd(), kTimerSlide);
  result_ = result;
}

}  // namespace ui
