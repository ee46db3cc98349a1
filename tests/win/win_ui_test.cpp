// The Win32 desktop backend under the real dialog manager (Wine's, with its null graphics driver): the engine's
// windows driven through window messages as a user's clicks and keys arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ui/desktop_start.h"
#include "../ui/ui_script.h"
#include "config/config_store.h"
#include "core/main_dialog.h"
#include "core/messages.h"
#include "host/host_link.h"
#include "log/event_log.h"
#include "log/trace.h"
#include "platform/loop.h"
#include "res/resources.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/win/dialog_template.h"
#include "ui/win/win_ui.h"
// After the layer's headers: the system's names are macros.
#include "ui/win/win32.h"

namespace {

using namespace std::chrono;
using plat::win::Narrow;
using plat::win::Wide;

std::string DlgText(::HWND dialog, int id) {
  wchar_t text[512] = {};
  ::GetDlgItemTextW(dialog, id, text, 512);
  return Narrow(text);
}

// A control's place in its dialog's client area.
RECT ClientRect(::HWND ctl) {
  RECT r;
  ::GetWindowRect(ctl, &r);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(ctl), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The visible controls that begin inside a window's client area and end below it, cut by its bottom edge (the
// detail section of the settings waits wholly below it).
std::vector<int> CutControls(::HWND w) {
  RECT client {};
  ::GetClientRect(w, &client);
  std::vector<int> cut;
  for (::HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    const RECT r = ClientRect(c);
    if ((::GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) && r.top < client.bottom && r.bottom > client.bottom)
      cut.push_back(::GetDlgCtrlID(c));
  }
  return cut;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void Click(::HWND dialog, int id) { ::SendMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The text colour the dialog gives a static control.
COLORREF TextColour(::HWND dialog, int id) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  ::SendMessageW(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<::WPARAM>(dc),
                 reinterpret_cast<::LPARAM>(::GetDlgItem(dialog, id)));
  const COLORREF c = ::GetTextColor(dc);
  ::DeleteDC(dc);
  return c;
}

// A picture of a window as the screen shows it, as a BMP file, when ORVA_SCREENSHOTS names a folder
// (scripts/screenshots-win runs the tests on an X display for it).
void Shot(::HWND w, const char* name) {
  const char* dir = std::getenv("ORVA_SCREENSHOTS");
  if (!dir || !*dir || !w) return;
  ::SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  ::RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  // The system's messages only (painting), not the engine's: a shot may be taken inside an engine handler.
  for (const auto until = steady_clock::now() + milliseconds(500); steady_clock::now() < until;) {
    MSG m;
    while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&m);
      ::DispatchMessageW(&m);
    }
    ::Sleep(20);
  }
  ::GdiFlush();
  RECT r;
  ::GetWindowRect(w, &r);
  const int cx = r.right - r.left, cy = r.bottom - r.top;
  BITMAPINFOHEADER header {};
  header.biSize = sizeof header;
  header.biWidth = cx;
  header.biHeight = cy;  // bottom-up, as a BMP file stores it
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  HDC mem = ::CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP picture = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(mem, picture);
  ::BitBlt(mem, 0, 0, cx, cy, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
  ::GdiFlush();
  const DWORD size = static_cast<DWORD>(((cx * 3 + 3) & ~3) * cy);
  BITMAPFILEHEADER file {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof header;
  file.bfSize = file.bfOffBits + size;
  header.biSizeImage = size;
  if (std::FILE* out = std::fopen((std::string(dir) + "/" + name + ".bmp").c_str(), "wb")) {
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&header, sizeof header, 1, out);
    std::fwrite(bits, size, 1, out);
    std::fclose(out);
  }
  ::SelectObject(mem, old);
  ::DeleteObject(picture);
  ::DeleteDC(mem);
  ::ReleaseDC(nullptr, screen);
}

// A visible dialog of this thread with the caption, other than except.
::HWND FindDialog(const std::string& caption, ::HWND except = nullptr) {
  struct Search {
    std::wstring caption;
    ::HWND except, found;
  } s {Wide(caption), except, nullptr};
  ::EnumThreadWindows(::GetCurrentThreadId(), [](::HWND w, ::LPARAM l) {
    auto* search = reinterpret_cast<Search*>(l);
    wchar_t title[256] = {}, cls[32] = {};
    ::GetWindowTextW(w, title, 256);
    ::GetClassNameW(w, cls, 32);
    if (w != search->except && ::IsWindowVisible(w) && search->caption == title && std::wstring(cls) == L"#32770") {
      search->found = w;
      return FALSE;
    }
    return TRUE;
  }, reinterpret_cast<::LPARAM>(&s));
  return s.found;
}

// The engine on the platform's loop with the Win32 backend, its windows as the start-up leaves them.
class WinUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir_ = (std::filesystem::temp_directory_path() / "orva-win-ui").string();
    std::filesystem::remove_all(dataDir_);
    std::filesystem::create_directories(dataDir_);
    loop_ = std::make_unique<plat::PollLoop>();
    ui_ = std::make_unique<ui::win::WinUi>(*loop_);
    plat::SetUi(ui_.get());
    dlg_ = std::make_unique<core::CORVADlg>(*loop_);
    orva_test::StartMainWindow(*dlg_, dataDir_ + "/");
    script_ = std::make_unique<orva_test::UiScript>(*loop_);
  }
  void TearDown() override {
    if (HasFailure()) {
      // What the engine traced, for the reader of a failed run.
      const plat::HWND log = dlg_->eventLog().Hwnd();
      for (const std::string& line : TraceLines(log)) std::printf("trace: %s\n", line.c_str());
    }
    script_.reset();
    dlg_.reset();
    plat::SetUi(nullptr);
    ui_.reset();
    loop_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  // Serves the engine and the system's messages until pred holds or ms passed.
  bool RunFor(const std::function<bool()>& pred, int ms = 5000) {
    const auto end = steady_clock::now() + milliseconds(ms);
    script_->Start();
    Pump pump(*loop_);  // wakes the wait now and then, so the time limit is seen
    loop_->RunUntil([&] { return pred() || steady_clock::now() > end; });
    return pred();
  }
  void Wait(int ms) {
    const auto end = steady_clock::now() + milliseconds(ms);
    RunFor([&] { return steady_clock::now() > end; }, ms + 100);
  }
  ::HWND Main() { return ui_->SystemWindow(dlg_->hwnd()); }
  // The tray icon's notification as the shell sends it.
  void TrayMouse(UINT mouse) {
    ::SendMessageW(Main(), ::RegisterWindowMessageW(L"VEXPOSTDlgMessage"), 0, mouse);
  }
  // The event-log window's lines, from its list box.
  std::vector<std::string> TraceLines(plat::HWND log) {
    std::vector<std::string> lines;
    ::HWND list = ui_->SystemControl(log, 1000);
    for (int i = 0; i < ui_->ListCount(log, 1000); ++i) {
      const auto n = ::SendMessageW(list, LB_GETTEXTLEN, i, 0);
      std::wstring line(static_cast<std::size_t>(n) + 1, L'\0');
      ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<::LPARAM>(line.data()));
      lines.push_back(Narrow(line.c_str()));
    }
    return lines;
  }
  bool Traced(const std::string& part) {
    for (const std::string& line : TraceLines(dlg_->eventLog().Hwnd()))
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  core::EngineState& st() { return dlg_->st(); }

  struct Pump : plat::Window {
    explicit Pump(plat::MessageLoop& loop) {
      plat::CreateWindowFor(this, loop, "pump");
      plat::SetTimer(hwnd(), 1, 10);
    }
    ~Pump() override { plat::DestroyWindow(hwnd()); }
    plat::LRESULT WindowProc(uint32_t, plat::WPARAM, plat::LPARAM) override { return 0; }
  };

  std::string dataDir_;
  std::unique_ptr<plat::PollLoop> loop_;
  std::unique_ptr<ui::win::WinUi> ui_;
  std::unique_ptr<core::CORVADlg> dlg_;
  std::unique_ptr<orva_test::UiScript> script_;
};

TEST_F(WinUiTest, MainWindowControlsSitAtTheirDialogUnitRectangles) {
  ::HWND main = Main();
  ASSERT_NE(main, nullptr);
  RECT outer;
  ::GetWindowRect(main, &outer);
  EXPECT_EQ(outer.right - outer.left, 304);
  EXPECT_EQ(outer.bottom - outer.top, 210);
  EXPECT_EQ(ui_->GetTitle(dlg_->hwnd()), "Orvane");
  // The template's font; an application window with a system menu and a task-bar button.
  LOGFONTW font {};
  ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(main, WM_GETFONT, 0, 0)), sizeof font, &font);
  EXPECT_EQ(Narrow(font.lfFaceName), "ＭＳ Ｐゴシック");
  // Its size maps 8 vertical dialog units to 12 pixels, whatever face the system has for the font.
  RECT base {0, 0, 4, 8};
  ::MapDialogRect(main, &base);
  EXPECT_EQ(base.bottom, res::kBaseUnitY);
  EXPECT_EQ(CutControls(main), std::vector<int>{});
  EXPECT_TRUE(::GetWindowLongW(main, GWL_STYLE) & WS_SYSMENU);
  EXPECT_TRUE(::GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  std::vector<orva_test::MainControl> cases(std::begin(orva_test::kMainControls), std::end(orva_test::kMainControls));
  cases.push_back({1048, "", 22, 0, 11, 18});  // a picture keeps its place whatever the bitmap's size
  for (const orva_test::MainControl& c : cases) {
    ::HWND ctl = ::GetDlgItem(main, c.id);
    ASSERT_NE(ctl, nullptr) << c.id;
    // The dialog manager maps a control's place and its size each on its own.
    RECT units {c.x, c.y, c.w, c.h};
    ::MapDialogRect(main, &units);
    const RECT want {units.left, units.top, units.left + units.right, units.top + units.bottom};
    const RECT got = ClientRect(ctl);
    EXPECT_TRUE(SameRect(got, want)) << c.id << ": " << got.left << "," << got.top << "," << got.right << ","
                                     << got.bottom << " for " << want.left << "," << want.top << "," << want.right
                                     << "," << want.bottom;
    EXPECT_EQ(DlgText(main, c.id), c.text) << c.id;
    EXPECT_TRUE(::GetWindowLongW(ctl, GWL_STYLE) & WS_VISIBLE) << c.id;
  }
  for (int hidden : orva_test::kMainHiddenControls)
    EXPECT_FALSE(::GetWindowLongW(::GetDlgItem(main, hidden), GWL_STYLE) & WS_VISIBLE) << hidden;
  EXPECT_EQ(::SendMessageW(::GetDlgItem(main, 1004), WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON, DLGC_DEFPUSHBUTTON);
  // Pictures from the program's bitmap resources; 1050 red, then blue while monitoring.
  EXPECT_NE(::SendMessageW(::GetDlgItem(main, 1048), STM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  EXPECT_EQ(TextColour(main, 1050), RGB(255, 0, 0));
  dlg_->mainWindow().ShowMonitoring(1);
  EXPECT_EQ(TextColour(main, 1050), RGB(0, 0, 255));
  EXPECT_EQ(DlgText(main, 1050), "ＦＡＸ監視中");
  Shot(main, "win-main-window");
  // Enter and Escape do nothing in the main window (Escape would be id 2, "終了").
  ::SetFocus(::GetDlgItem(main, 1056));
  ::PostMessageW(::GetDlgItem(main, 1056), WM_KEYDOWN, VK_ESCAPE, 0);
  ::PostMessageW(::GetDlgItem(main, 1056), WM_KEYDOWN, VK_RETURN, 0);
  Wait(100);
  EXPECT_EQ(st().configOpen, 0);
  EXPECT_EQ(FindDialog("Orvane", main), nullptr);
  EXPECT_TRUE(::IsWindowVisible(main));
}

TEST_F(WinUiTest, TitleBarCloseHidesAndTheTrayCarriesTheState) {
  ::SendMessageW(Main(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(RunFor([&] { return !::IsWindowVisible(Main()); }, 2000));
  EXPECT_FALSE(dlg_->Ended());
  ::SendMessageW(Main(), WM_SYSCOMMAND, SC_MINIMIZE, 0);  // also hidden, never minimised
  ui_->ShowWindow(dlg_->hwnd(), true);
  ASSERT_TRUE(RunFor([&] { return !::IsWindowVisible(Main()); }, 2000));
  EXPECT_FALSE(::IsIconic(Main()));

  dlg_->mainWindow().SetTrayState(5);
  EXPECT_EQ(ui_->TrayIconId(), 146);
  EXPECT_EQ(ui_->TrayTip(), "Orvane\n検索中");
  // Without a shell there is no notification area: said once in the trace, and the program goes on; each
  // change of what the icon would show is traced (the same picture and tooltip again is no change).
  if (!ui_->TrayShown()) {
    dlg_->mainWindow().SetTrayState(5);
    dlg_->mainWindow().SetTrayState(3);
    const std::string searching = "[TrayIcon] not shown: icon 146, Orvane / 検索中";
    EXPECT_TRUE(RunFor([&] { return Traced("[TrayIcon] not shown: icon 144, Orvane / 接続切断"); }, 2000));
    int failures = 0, shown = 0;
    for (const std::string& line : TraceLines(dlg_->eventLog().Hwnd())) {
      failures += line.find("Shell_NotifyIcon failed") != std::string::npos;
      shown += line.find(searching) != std::string::npos;
    }
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(shown, 1);
  }
  // The shell's left double-click shows the window again.
  TrayMouse(WM_LBUTTONDBLCLK);
  EXPECT_TRUE(RunFor([&] { return ::IsWindowVisible(Main()); }, 2000));
}

TEST_F(WinUiTest, TrayMenuUnderTheHostHasOneEntryAndAloneAllFour) {
  struct Seen {
    int count = -1;
    std::vector<std::string> texts;
    bool checked = false;
  };
  auto look = [&](Seen& seen) {
    HMENU menu = ui_->OpenMenu();
    if (!menu) return false;
    seen.count = ::GetMenuItemCount(menu);
    for (int i = 0; i < seen.count; ++i) {
      wchar_t text[64] = {};
      ::GetMenuStringW(menu, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
      seen.texts.push_back(Narrow(text));
    }
    seen.checked = (::GetMenuState(menu, ui::kCmdStatus, MF_BYCOMMAND) & MF_CHECKED) != 0;
    ::EndMenu();
    return true;
  };
  st().g_hostMode = 1;
  st().statusShown = 1;
  Seen host, alone;
  script_->Then([&] { return look(host); });
  TrayMouse(WM_RBUTTONDOWN);
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 3000));
  EXPECT_EQ(host.count, 1);
  EXPECT_EQ(host.texts, std::vector<std::string>{"状態確認"});
  EXPECT_TRUE(host.checked);

  st().g_hostMode = 0;
  st().statusShown = 0;
  script_->Then([&] { return look(alone); });
  TrayMouse(WM_RBUTTONDOWN);
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 3000));
  EXPECT_EQ(alone.texts, (std::vector<std::string>{"状態確認", "設定", "", "終了"}));
  EXPECT_FALSE(alone.checked);

  // Tray notifications before the start-up finished are ignored.
  st().running = 0;
  TrayMouse(WM_RBUTTONDOWN);
  Wait(static_cast<int>(::GetDoubleClickTime()) + 100);
  EXPECT_EQ(ui_->OpenMenu(), nullptr);
}

// The shell's right double-click: a press and a double-click message. It hides the window and never opens the
// menu, whose second click would pick the item under the pointer; a single press opens the menu once the
// double-click time has passed.
TEST_F(WinUiTest, TrayRightDoubleClickHidesTheWindowAndOpensNoMenu) {
  const milliseconds doubleClick(::GetDoubleClickTime());
  // The script runs inside the menu's loop too: it sees (and closes) a menu the moment it is open.
  bool menuSeen = false;
  auto pressed = steady_clock::now();
  script_->Then([&] {
    if (ui_->OpenMenu()) {
      menuSeen = true;
      ::EndMenu();
    }
    return steady_clock::now() - pressed > doubleClick + milliseconds(300);
  });
  ASSERT_TRUE(::IsWindowVisible(Main()));
  for (UINT mouse : {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK, WM_RBUTTONUP}) TrayMouse(mouse);
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 5000));
  EXPECT_FALSE(menuSeen);
  EXPECT_FALSE(::IsWindowVisible(Main()));
  EXPECT_EQ(st().statusShown, 0);
  EXPECT_EQ(st().exitRequested, 0);

  steady_clock::time_point opened {};
  script_->Then([&] {
    if (!ui_->OpenMenu()) return false;
    opened = steady_clock::now();
    ::EndMenu();
    return true;
  });
  pressed = steady_clock::now();
  TrayMouse(WM_RBUTTONDOWN);
  ASSERT_TRUE(RunFor([&] { return script_->Done(); }, 5000));
  EXPECT_GE(opened - pressed, doubleClick);
}

// The settings dialog from button 1004: the slide, a search that fails without devices, the routing changed
// and OK that closes only after the box's ACK.
TEST_F(WinUiTest, SettingsSlideSearchAndOkAfterTheBoxAck) {
  st().config.selectMode = 2;
  st().config.changeTime = 10;
  st().config.machinePort = 3;
  st().config.faxPort = 4;
  st().config.boxPortText = "USB Serial Port (COM3)";
  st().config.modemPortText = "Soft Modem";
  st().g_boxPortOpen = 1;
  ::HWND dialog = nullptr;
  int caption = 0;
  auto height = [&] {
    RECT r;
    ::GetWindowRect(dialog, &r);
    return static_cast<int>(r.bottom - r.top);
  };
  auto detailsShown = [&] {
    for (int id : ui::CCONFIG::kDetailControls)
      if (!(::GetWindowLongW(::GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE)) return false;
    return true;
  };
  // After the slide back a detail control is shown only if its top is not above 200 pixels (the font's base
  // units decide where they end); the group box heading the section is out of view.
  auto detailsOutOfView = [&] {
    for (int id : ui::CCONFIG::kDetailControls) {
      const bool shown = ::GetWindowLongW(::GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE;
      if (shown != (ClientRect(::GetDlgItem(dialog, id)).top >= 200)) return false;
    }
    return !(::GetWindowLongW(::GetDlgItem(dialog, ui::CCONFIG::kDetailControls[0]), GWL_STYLE) & WS_VISIBLE);
  };
  script_->Then([&] { return (dialog = FindDialog("設定")) != nullptr; });
  script_->Then([&] {
    RECT client;
    ::GetClientRect(dialog, &client);
    caption = height() - (client.bottom - client.top);
    EXPECT_EQ(height(), caption + 200);
    EXPECT_EQ(CutControls(dialog), std::vector<int>{});
    EXPECT_TRUE(::GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(::IsWindowEnabled(Main()));  // modal
    EXPECT_EQ(DlgText(dialog, 1039), "ＦＡＸ");
    EXPECT_EQ(DlgText(dialog, 1038), "ＰＣ");
    EXPECT_EQ(::SendDlgItemMessageW(dialog, 1021, CB_GETCURSEL, 0, 0), 9);
    EXPECT_EQ(DlgText(dialog, 1064), "COM 3  USB Serial Port (COM3)");
    Shot(dialog, "win-settings");
    Click(dialog, 1015);
    return true;
  });
  script_->Then([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, 1015)) != 0; });
  script_->Then([&] {
    EXPECT_EQ(height(), caption + 340);  // the last step stops at 350 without resizing
    EXPECT_TRUE(detailsShown());
    EXPECT_EQ(CutControls(dialog), std::vector<int>{});
    Shot(dialog, "win-settings-details");
    Click(dialog, 1015);
    return true;
  });
  script_->Then([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, 1015)) != 0; });
  script_->Then([&] {
    EXPECT_EQ(height(), caption + 210);
    EXPECT_TRUE(detailsOutOfView());
    // The search: the box agrees (ACK), the animation runs in the button's place.
    Click(dialog, 1018);
    return true;
  });
  script_->Then([&] {
    if (st().g_boxRequestCode != 20) return false;
    plat::PostMessage(dlg_->hwnd(), core::WM_APP_RECEIVE, core::kRecvBoxAck, 6);
    return true;
  });
  script_->Then([&] {
    if (::GetWindowLongW(::GetDlgItem(dialog, 1018), GWL_STYLE) & WS_VISIBLE) return false;
    EXPECT_TRUE(::GetWindowLongW(::GetDlgItem(dialog, 1047), GWL_STYLE) & WS_VISIBLE);
    EXPECT_NE(::SendDlgItemMessageW(dialog, 1047, STM_GETIMAGE, IMAGE_ICON, 0), 0);
    return true;
  });
  // The initialisation finds no devices here: both port fields say so and the button is back.
  script_->Then([&] { return DlgText(dialog, 1064) == "失敗"; });
  script_->Then([&] {
    EXPECT_EQ(DlgText(dialog, 1065), "失敗");
    EXPECT_TRUE(::GetWindowLongW(::GetDlgItem(dialog, 1018), GWL_STYLE) & WS_VISIBLE);
    // "ＰＣ" for both: SELECT MODE 3; the area code as typed.
    ::SendDlgItemMessageW(dialog, 1039, CB_SETCURSEL, 1, 0);
    ::SetDlgItemTextW(dialog, 1057, L"03");
    st().g_boxPortOpen = 1;  // the search closed the ports; the box is there again
    Click(dialog, IDOK);
    return true;
  });
  script_->Then([&] {
    if (st().g_boxRequestCode != 21) return false;
    plat::PostMessage(dlg_->hwnd(), core::WM_APP_RECEIVE, core::kRecvBoxAck, 21);  // NAK
    return true;
  });
  script_->Then([&] { return Traced("回線使用中なので保存終了は行えない"); });
  script_->Then([&] {
    EXPECT_TRUE(::IsWindow(dialog));
    EXPECT_EQ(st().config.selectMode, 2);
    st().g_boxRequestCode = 0;
    st().g_boxPortOpen = 1;
    Click(dialog, IDOK);
    return true;
  });
  script_->Then([&] {
    if (st().g_boxRequestCode != 21) return false;
    plat::PostMessage(dlg_->hwnd(), core::WM_APP_RECEIVE, core::kRecvBoxAck, 6);  // ACK
    return true;
  });
  Click(Main(), 1004);
  ASSERT_TRUE(RunFor([&] { return script_->Done() && st().configOpen == 0; }, 60000));
  EXPECT_EQ(st().config.selectMode, 3);
  EXPECT_EQ(st().config.areaNo, "03");
  EXPECT_EQ(st().config.changeTime, 10);
  EXPECT_FALSE(::IsWindow(dialog));
  EXPECT_TRUE(::IsWindowEnabled(Main()));
}

// "自動検索" as a user presses it, against orva-devsim's box and modem on COM7 and COM10: the prefix maps them
// to devsim's pseudo-terminals and holds their device keys. Run by the whole-program driver under Wine
// (tests/e2e/wine_program.cpp), which starts devsim, names its output file in ORVA_DEVSIM_OUT and hands devsim
// each line this test prints after "devsim: ". With the box attached, OK waits for the box: its NAK keeps the
// dialog open, its ACK closes it and the routing is stored.
TEST_F(WinUiTest, SearchFindsTheSimulatedDevicesAndOkWaitsForTheBoxAck) {
  const char* out = std::getenv("ORVA_DEVSIM_OUT");
  if (!out || !*out) GTEST_SKIP() << "needs orva-devsim: run by the whole-program driver under Wine";
  const std::string devsimOut = out;
  const auto devices = [&] {
    std::ifstream in(devsimOut, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const auto shown = [](::HWND w) { return (::GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) != 0; };
  dlg_->configStore().Loadini();  // the defaults, the names of the devices to look for among them
  st().config.selectMode = 2;
  ::HWND dialog = nullptr;
  bool animated = false;
  std::vector<std::string> found;
  script_->Then([&] { return (dialog = FindDialog("設定")) != nullptr; });
  script_->Then([&] {
    Click(dialog, ui::kCfgSearch);
    return true;
  });
  // The button gives its place to one picture of the animation while both port fields blink "検索中".
  script_->Then([&] {
    if (!shown(::GetDlgItem(dialog, ui::kCfgSearch))) {
      int pictures = 0;
      for (int id = ui::kCfgAnim0; id <= ui::kCfgAnim0 + 3; ++id) {
        if (!shown(::GetDlgItem(dialog, id))) continue;
        ++pictures;
        EXPECT_NE(::SendDlgItemMessageW(dialog, id, STM_GETIMAGE, IMAGE_ICON, 0), 0) << id;
      }
      EXPECT_EQ(pictures, 1);
      if (DlgText(dialog, ui::kCfgBoxPort) == "検索中" && DlgText(dialog, ui::kCfgFaxPort) == "検索中") animated = true;
      return false;
    }
    return animated || DlgText(dialog, ui::kCfgBoxPort) == "失敗";
  });
  script_->Then([&] {
    found = {DlgText(dialog, ui::kCfgBoxPort), DlgText(dialog, ui::kCfgFaxPort)};
    for (int id = ui::kCfgAnim0; id <= ui::kCfgAnim0 + 3; ++id) EXPECT_FALSE(shown(::GetDlgItem(dialog, id))) << id;
    std::printf("devsim: nak-next\n");
    std::fflush(stdout);
    return true;
  });
  script_->Then([&] {
    if (devices().find("ok the next framed command gets NAK") == std::string::npos) return false;
    Click(dialog, IDOK);
    return true;
  });
  script_->Then([&] { return devices().find("box -> NAK [15]") != std::string::npos; });
  script_->Then([&] {
    if (!::IsWindow(dialog) || !::IsWindowVisible(dialog)) {
      ADD_FAILURE() << "the dialog closed on the box's NAK";
      return true;
    }
    // "ＰＣ" receives and the local fax machine sends to the PC: "SELECT MODE" 3.
    ::SendDlgItemMessageW(dialog, ui::kCfgRecvBy, CB_SETCURSEL, 1, 0);
    ::SendDlgItemMessageW(dialog, ui::kCfgSendTo, CB_SETCURSEL, 0, 0);
    Click(dialog, IDOK);
    return true;
  });
  Click(Main(), ui::kCtlSettings);
  const bool done = RunFor([&] { return script_->Done() && st().configOpen == 0; }, 120000);
  const std::string seen = devices();
  ASSERT_TRUE(done) << seen;
  EXPECT_TRUE(animated);
  EXPECT_EQ(found, (std::vector<std::string>{"COM 7  USB Serial Port (COM7)", "COM10  Agere Systems USB 2.0 Soft Modem"}));
  EXPECT_FALSE(::IsWindow(dialog));
  EXPECT_EQ(st().config.selectMode, 3);
  std::ifstream config(dataDir_ + "/Config.ini", std::ios::binary);
  const std::string stored((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
  EXPECT_NE(stored.find("SELECT MODE=3\r\n"), std::string::npos) << stored;
  // The box acknowledged after it had refused.
  EXPECT_NE(seen.find("box -> ACK [06]", seen.find("box -> NAK [15]")), std::string::npos) << seen;
}

TEST_F(WinUiTest, AboutFromTheSystemMenu) {
  st().g_productVersion = "2, 0, 2012, 719";
  HMENU system = ::GetSystemMenu(Main(), FALSE);
  wchar_t entry[64] = {};
  ::GetMenuStringW(system, ui::kCmdAbout, entry, 64, MF_BYCOMMAND);
  EXPECT_EQ(Narrow(entry), "ORVA のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  std::string text;
  script_->Then([&] {
    ::HWND about = FindDialog("orvmonのﾊﾞｰｼﾞｮﾝ情報");
    if (!about) return false;
    text = DlgText(about, 1015);
    EXPECT_NE(::SendDlgItemMessageW(about, -1, STM_GETIMAGE, IMAGE_ICON, 0), 0);  // icon 128
    Click(about, IDOK);
    return true;
  });
  ::SendMessageW(Main(), WM_SYSCOMMAND, ui::kCmdAbout, 0);
  ASSERT_TRUE(RunFor([&] { return script_->Done() && FindDialog("orvmonのﾊﾞｰｼﾞｮﾝ情報") == nullptr; }, 3000));
  EXPECT_EQ(text, ui::MainWindow::AboutText("2, 0, 2012, 719", st().g_osBits));
  EXPECT_EQ(text.rfind(" orvmon Version 2, 0, 2012, 719 (", 0), 0u);
}

TEST_F(WinUiTest, QuestionWaitsWhileTheEngineRunsAndNoticesDoNot) {
  // Blinking keeps running on timer 70 while the question waits in the system's modal loop.
  const plat::HWND h = dlg_->hwnd();
  plat::SendMessage(h, core::WM_APP_BLINK, 1, 0);
  int flips = 0;
  bool last = ui_->IsControlVisible(h, 1048);
  script_->Then([&] {
    const bool now = ui_->IsControlVisible(h, 1048);
    if (now != last) ++flips;
    last = now;
    if (flips < 2) return false;
    ::HWND box = FindDialog("Orvane", Main());
    if (!box) return false;
    EXPECT_FALSE(::IsWindowEnabled(Main()));
    Click(box, IDYES);
    return true;
  });
  script_->Start();
  const auto t0 = steady_clock::now();
  const int answer = ui_->MessageBox(h, "Orvane を終了します。\nよろしいですか？", "Orvane", MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(answer, IDYES);
  EXPECT_GE(flips, 2);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(1900));
  plat::SendMessage(h, core::WM_APP_BLINK, 0, 0);

  // A notice returns at once and stays on screen beside the running engine.
  EXPECT_EQ(ui_->MessageBox(h, "回線利用中のため登録することはできません。", "確認", MB_OK), IDOK);
  ::HWND notice = nullptr;
  ASSERT_TRUE(RunFor([&] {
    const auto open = ui_->OpenNotices();
    notice = open.empty() ? nullptr : open.front();
    return notice != nullptr;
  }, 3000));
  wchar_t caption[32] = {};
  ::GetWindowTextW(notice, caption, 32);
  EXPECT_EQ(Narrow(caption), "確認");
  EXPECT_EQ(DlgText(notice, 0xFFFF), "回線利用中のため登録することはできません。");
  EXPECT_TRUE(::IsWindowEnabled(Main()));
  // The same notice again while it is open adds no second box; another text does.
  ui_->MessageBox(h, "回線利用中のため登録することはできません。", "確認", MB_OK);
  ui_->MessageBox(h, "Orvane の検索に失敗しました。", "Orvane", MB_OK | MB_ICONERROR);
  EXPECT_TRUE(RunFor([&] { return ui_->OpenNotices().size() == 2; }, 3000));
  Wait(100);
  EXPECT_EQ(ui_->OpenNotices().size(), 2u);
}

TEST_F(WinUiTest, EventLogIsASizableToolWindowAndEscapeHidesIt) {
  const plat::HWND log = dlg_->eventLog().Hwnd();
  ::HWND w = ui_->SystemWindow(log);
  EXPECT_TRUE(::GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_TRUE(::GetWindowLongW(w, GWL_STYLE) & WS_THICKFRAME);
  EXPECT_FALSE(::IsWindowVisible(w));
  dlg_->mainWindow().ToggleEventLog();  // shown
  EXPECT_TRUE(::IsWindowVisible(w));
  EXPECT_EQ(::SendDlgItemMessageW(Main(), 1066, BM_GETCHECK, 0, 0), BST_CHECKED);
  Trace("Error line");
  Trace("Unusual line");
  ASSERT_TRUE(RunFor([&] { return Traced("Unusual line"); }, 2000));
  EXPECT_EQ(ui_->GetTitle(log), "Event Log [Error:1,Unusual:1]");
  ::SetWindowPos(w, nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  ::GetClientRect(w, &client);
  const RECT list = ClientRect(ui_->SystemControl(log, 1000));
  EXPECT_TRUE(SameRect(list, RECT {0, 0, client.right - 3, client.bottom - 3}));
  ::HWND listWnd = ui_->SystemControl(log, 1000);
  ::SetFocus(listWnd);
  ::PostMessageW(listWnd, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_TRUE(RunFor([&] { return !::IsWindowVisible(w); }, 2000));
  EXPECT_EQ(st().eventLogShown, 0);
}

TEST(WinDialogTemplate, EveryTemplateMakesADialogWithAllItsControls) {
  for (int id : {res::kDlgAbout, res::kDlgMain, res::kDlgEventLog, res::kDlgSettings}) {
    const res::Dialog* tpl = res::FindDialog(id);
    ASSERT_NE(tpl, nullptr);
    const std::vector<uint32_t> bytes = ui::win::BuildDialogTemplate(*tpl);
    ::HWND w = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                            nullptr, [](::HWND, UINT, ::WPARAM, ::LPARAM) -> INT_PTR { return FALSE; }, 0);
    ASSERT_NE(w, nullptr) << id;
    int children = 0;
    for (::HWND c = ::GetWindow(w, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) ++children;
    EXPECT_EQ(children, static_cast<int>(tpl->controls.size())) << id;
    wchar_t caption[64] = {};
    ::GetWindowTextW(w, caption, 64);
    EXPECT_EQ(Narrow(caption), tpl->caption) << id;
    RECT want {0, 0, tpl->width, tpl->height}, client;
    ::MapDialogRect(w, &want);
    ::GetClientRect(w, &client);
    EXPECT_TRUE(SameRect(client, want)) << id;
    ::DestroyWindow(w);
  }
}

}  // namespace
