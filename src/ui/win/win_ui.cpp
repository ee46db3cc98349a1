#include "ui/win/win_ui.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

#include "log/trace.h"
#include "platform/host_transport.h"
#include "res/resources.h"
#include "ui/win/dialog_template.h"
// After the layer's headers: the system's names are macros.
#include "ui/win/win32.h"

namespace ui::win {

using plat::win::Narrow;
using plat::win::Wide;

struct WinUi::Dialog {
  WinUi* ui = nullptr;
  plat::HWND engine = 0;
  ::HWND wnd = nullptr;
  const res::Dialog* tpl = nullptr;
  std::map<int, uint32_t> colours;  // text colours of static controls, 0xRRGGBB
  bool systemMenuSeparated = false;
  ::HWND fill = nullptr;  // the list that fills a sizable window, less 3 pixels
};

namespace {

// The backend of this thread, for the hook and the timer procedure (the system calls them without context).
thread_local WinUi* t_ui = nullptr;

constexpr int kPictureSize = 32;
constexpr UINT kServeEngineMs = 10;
constexpr std::size_t kMaxNotices = 20;

COLORREF ToColorRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

std::string WindowText(::HWND w) {
  const int n = ::GetWindowTextLengthW(w);
  if (n <= 0) return {};
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  const int got = ::GetWindowTextW(w, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return Narrow(text);
}

bool IsClass(::HWND w, const wchar_t* cls) {
  wchar_t name[32];
  return w && ::GetClassNameW(w, name, 32) > 0 && _wcsicmp(name, cls) == 0;
}

// An icon or bitmap of the program's resources, numbered by the image's id; shared, never destroyed.
HANDLE LoadPicture(int imageId, int iconSize, UINT* type) {
  const res::Image* image = res::FindImage(imageId);
  if (!image) return nullptr;
  const bool bitmap = image->kind == res::ImageKind::Bitmap;
  if (type) *type = bitmap ? IMAGE_BITMAP : IMAGE_ICON;
  return ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(imageId), bitmap ? IMAGE_BITMAP : IMAGE_ICON,
                      bitmap ? 0 : iconSize, bitmap ? 0 : iconSize, LR_SHARED);
}

void SetPicture(::HWND ctl, int imageId) {
  UINT type = IMAGE_ICON;
  if (HANDLE h = LoadPicture(imageId, kPictureSize, &type))
    ::SendMessageW(ctl, STM_SETIMAGE, type, reinterpret_cast<::LPARAM>(h));
}

}  // namespace

// The system's callbacks, with access to the backend.
struct Access {
  static INT_PTR CALLBACK DialogProc(::HWND wnd, UINT msg, ::WPARAM w, ::LPARAM l) {
    if (msg == WM_INITDIALOG) {
      auto* d = reinterpret_cast<WinUi::Dialog*>(l);
      ::SetWindowLongPtrW(wnd, DWLP_USER, l);
      d->wnd = wnd;
      return FALSE;  // the focus stays where the dialog manager put it
    }
    auto* d = reinterpret_cast<WinUi::Dialog*>(::GetWindowLongPtrW(wnd, DWLP_USER));
    return d ? Handle(*d, msg, w, l) : FALSE;
  }

  static INT_PTR Handle(WinUi::Dialog& d, UINT msg, ::WPARAM w, ::LPARAM l) {
    WinUi& ui = *d.ui;
    switch (msg) {
      case WM_COMMAND: {
        const int id = LOWORD(w);
        const int code = HIWORD(w);
        const auto ctl = reinterpret_cast<::HWND>(l);
        // Clicks on buttons and check boxes, Enter (the default button) and Escape; not the notices of
        // edits, lists and statics.
        if (code == BN_CLICKED && (ctl == nullptr || IsClass(ctl, L"Button")))
          plat::PostMessage(d.engine, WM_COMMAND, static_cast<plat::WPARAM>(id), 0);
        return TRUE;
      }
      case WM_SYSCOMMAND: {
        const ::WPARAM command = w & 0xFFF0;
        // The title bar's close and minimise and the entries the engine added are the engine's decision.
        if (command == SC_CLOSE || command == SC_MINIMIZE || command < 0xF000) {
          plat::PostMessage(d.engine, WM_SYSCOMMAND, command, 0);
          ::SetWindowLongPtrW(d.wnd, DWLP_MSGRESULT, 0);
          return TRUE;
        }
        return FALSE;
      }
      case WM_CLOSE:
        // The dialog manager would make it a cancel (id 2, the main window's exit button).
        plat::PostMessage(d.engine, WM_SYSCOMMAND, SC_CLOSE, 0);
        return TRUE;
      case WM_CTLCOLORSTATIC: {
        const auto it = d.colours.find(::GetDlgCtrlID(reinterpret_cast<::HWND>(l)));
        if (it == d.colours.end()) return FALSE;
        const auto dc = reinterpret_cast<HDC>(w);
        ::SetTextColor(dc, ToColorRef(it->second));
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<INT_PTR>(::GetSysColorBrush(COLOR_BTNFACE));
      }
      case WM_SIZE:
        if (d.fill)
          ::MoveWindow(d.fill, 0, 0, std::max(0, LOWORD(l) - 3), std::max(0, HIWORD(l) - 3), TRUE);
        return FALSE;
      case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(LoadPicture(128, kPictureSize, nullptr));
      case WM_DEVICECHANGE:
        return FALSE;  // the host-link window passes the device notices on
      default:
        break;
    }
    if (msg == ui.systemTrayMessage_ && msg != 0) {
      if (d.engine == ui.trayOwner_)
        plat::PostMessage(ui.trayOwner_, ui.trayMessage_, 0, static_cast<plat::LPARAM>(LOWORD(l)));
      return TRUE;
    }
    if (msg == ui.taskbarCreated_ && msg != 0) {
      // The shell (re)started: the icon it had is gone.
      if (ui.trayWanted_ && d.engine == ui.trayOwner_) {
        ui.trayShown_ = false;
        ui.ShellNotify(NIM_ADD);
      }
      return TRUE;
    }
    if (msg >= 0xC000 && msg <= 0xFFFF) {
      // A host that found this window by its title ("Orvane") posts here: the engine's window takes it, as
      // at its host-link window.
      wchar_t name[256];
      const int n = ::GetClipboardFormatNameW(msg, name, 256);
      const uint32_t local = n > 0 ? plat::FindRegisteredMessage(Narrow(std::wstring_view(name, n))) : 0;
      if (local != 0) {
        plat::PostMessage(d.engine, local, static_cast<uint32_t>(w), static_cast<int32_t>(l));
        return TRUE;
      }
    }
    return FALSE;
  }

  // Dialog keys (Tab, arrows, Enter, Escape, mnemonics) for the thread's modeless dialogs: the engine's loop
  // dispatches the system's messages without asking the dialogs first.
  static LRESULT CALLBACK GetMessageHook(int code, ::WPARAM w, ::LPARAM l) {
    auto* m = reinterpret_cast<MSG*>(l);
    // While a pop-up menu is tracked its loop takes the keys.
    if (code == HC_ACTION && w == PM_REMOVE && t_ui && !t_ui->openMenu_ && m->hwnd && m->message >= WM_KEYFIRST &&
        m->message <= WM_KEYLAST) {
      const ::HWND root = ::GetAncestor(m->hwnd, GA_ROOT);
      for (auto& [h, d] : t_ui->dialogs_) {
        if (d->wnd != root) continue;
        const bool enterOrEscape = m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE);
        if (enterOrEscape && d->tpl && (d->tpl->style & res::kNoEnterEscape)) m->message = WM_NULL;
        else if (::IsDialogMessageW(root, m)) m->message = WM_NULL;
        break;
      }
    }
    return ::CallNextHookEx(nullptr, code, w, l);
  }

  static void CALLBACK ServeEngine(::HWND, UINT, UINT_PTR, DWORD) {
    if (t_ui) t_ui->loop_.ServeReady();
  }
};

template <class Fn>
auto WinUi::WithEngineServed(Fn fn) {
  const UINT_PTR timer = ::SetTimer(nullptr, 0, kServeEngineMs, Access::ServeEngine);
  auto result = fn();
  if (timer != 0) ::KillTimer(nullptr, timer);
  return result;
}

WinUi::WinUi(plat::MessageLoop& loop) : loop_(loop) {
  t_ui = this;
  hook_ = ::SetWindowsHookExW(WH_GETMESSAGE, Access::GetMessageHook, nullptr, ::GetCurrentThreadId());
  taskbarCreated_ = ::RegisterWindowMessageW(L"TaskbarCreated");
}

WinUi::~WinUi() {
  if (trayShown_) ShellNotify(NIM_DELETE);
  // Notices still open are closed (an OK-only box takes the close as its OK), their threads joined.
  std::vector<std::unique_ptr<Notice>> notices;
  {
    std::lock_guard lock(noticesMu_);
    notices.swap(notices_);
  }
  for (auto& n : notices) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!n->done.load() && std::chrono::steady_clock::now() < until) {
      if (const DWORD tid = n->threadId.load()) {
        ::EnumThreadWindows(tid, [](::HWND w, ::LPARAM) {
          ::PostMessageW(w, WM_CLOSE, 0, 0);
          return TRUE;
        }, 0);
      }
      ::Sleep(10);
    }
    if (n->done.load()) n->thread.join();
    else n->thread.detach();
  }
  for (auto& [h, d] : dialogs_)
    if (d->wnd) ::DestroyWindow(d->wnd);
  dialogs_.clear();
  if (hook_) ::UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
  if (t_ui == this) t_ui = nullptr;
}

WinUi::Dialog* WinUi::Find(plat::HWND hwnd) {
  const auto it = dialogs_.find(hwnd);
  return it == dialogs_.end() ? nullptr : it->second.get();
}

HWND__* WinUi::SystemWindow(plat::HWND hwnd) {
  Dialog* d = Find(hwnd);
  return d ? d->wnd : nullptr;
}

HWND__* WinUi::Control(plat::HWND hwnd, int controlId) {
  Dialog* d = Find(hwnd);
  return d && d->wnd ? ::GetDlgItem(d->wnd, controlId) : nullptr;
}

HWND__* WinUi::SystemControl(plat::HWND hwnd, int controlId) { return Control(hwnd, controlId); }

plat::HWND WinUi::EngineWindow(HWND__* wnd) {
  for (auto& [h, d] : dialogs_)
    if (d->wnd == wnd) return h;
  return 0;
}

void WinUi::CreateDialog(plat::HWND hwnd, int templateId) { CreateOwnedDialog(hwnd, templateId, 0); }

void WinUi::CreateOwnedDialog(plat::HWND hwnd, int templateId, plat::HWND owner) {
  auto d = std::make_unique<Dialog>();
  d->ui = this;
  d->engine = hwnd;
  d->tpl = res::FindDialog(templateId);
  Dialog* raw = d.get();
  dialogs_[hwnd] = std::move(d);
  if (!raw->tpl) return;
  const std::vector<uint32_t> bytes = BuildDialogTemplate(*raw->tpl, TemplatePointSize(*raw->tpl));
  Dialog* o = Find(owner);
  const ::HWND w = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                                o ? o->wnd : nullptr, Access::DialogProc, reinterpret_cast<::LPARAM>(raw));
  if (!w) {
    Trace("[Dialog] window %d cannot be created (error %lu)", templateId, ::GetLastError());
    return;
  }
  // The controls are the dialog's children in template order.
  ::HWND child = ::GetWindow(w, GW_CHILD);
  for (const res::Control& c : raw->tpl->controls) {
    if (!child) break;
    if (c.kind == res::Kind::Picture) SetPicture(child, c.image);
    if (c.kind == res::Kind::Edit && c.limit > 0) ::SendMessageW(child, EM_SETLIMITTEXT, static_cast<::WPARAM>(c.limit), 0);
    if (c.kind == res::Kind::ListBox && (raw->tpl->style & res::kSizable)) raw->fill = child;
    child = ::GetWindow(child, GW_HWNDNEXT);
  }
  if (raw->fill) {
    RECT rc;
    ::GetClientRect(w, &rc);
    ::MoveWindow(raw->fill, 0, 0, std::max(0L, rc.right - 3), std::max(0L, rc.bottom - 3), FALSE);
  }
  if (raw->tpl->style & res::kAppWindow) {
    ::SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<::LPARAM>(LoadPicture(128, 32, nullptr)));
    ::SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<::LPARAM>(LoadPicture(128, 16, nullptr)));
  }
}

void WinUi::DestroyDialog(plat::HWND hwnd) {
  const auto it = dialogs_.find(hwnd);
  if (it == dialogs_.end()) return;
  if (hwnd == trayOwner_ && trayShown_) ShellNotify(NIM_DELETE);
  std::unique_ptr<Dialog> d = std::move(it->second);
  dialogs_.erase(it);
  if (d->wnd && ::IsWindow(d->wnd)) {
    ::SetWindowLongPtrW(d->wnd, DWLP_USER, 0);
    ::DestroyWindow(d->wnd);
  }
}

void WinUi::SetControlText(plat::HWND hwnd, int controlId, std::string_view text) {
  if (::HWND c = Control(hwnd, controlId)) ::SetWindowTextW(c, Wide(text).c_str());
}

std::string WinUi::GetControlText(plat::HWND hwnd, int controlId) {
  ::HWND c = Control(hwnd, controlId);
  if (!c) return {};
  if (IsClass(c, L"ComboBox")) {
    const auto i = ::SendMessageW(c, CB_GETCURSEL, 0, 0);
    if (i < 0) return {};
    const auto n = ::SendMessageW(c, CB_GETLBTEXTLEN, static_cast<::WPARAM>(i), 0);
    if (n <= 0) return {};
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    ::SendMessageW(c, CB_GETLBTEXT, static_cast<::WPARAM>(i), reinterpret_cast<::LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n));
    return Narrow(text);
  }
  return WindowText(c);
}

void WinUi::ShowControl(plat::HWND hwnd, int controlId, bool visible) {
  if (::HWND c = Control(hwnd, controlId)) ::ShowWindow(c, visible ? SW_SHOWNA : SW_HIDE);
}

void WinUi::EnableControl(plat::HWND hwnd, int controlId, bool enabled) {
  if (::HWND c = Control(hwnd, controlId)) ::EnableWindow(c, enabled);
}

void WinUi::CheckControl(plat::HWND hwnd, int controlId, int state) {
  if (::HWND c = Control(hwnd, controlId)) ::SendMessageW(c, BM_SETCHECK, state ? BST_CHECKED : BST_UNCHECKED, 0);
}

int WinUi::IsControlChecked(plat::HWND hwnd, int controlId) {
  ::HWND c = Control(hwnd, controlId);
  return c && ::SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}

void WinUi::SetTitle(plat::HWND hwnd, std::string_view text) {
  if (::HWND w = SystemWindow(hwnd)) ::SetWindowTextW(w, Wide(text).c_str());
}

std::string WinUi::GetTitle(plat::HWND hwnd) {
  ::HWND w = SystemWindow(hwnd);
  return w ? WindowText(w) : std::string();
}

void WinUi::SetWindowSize(plat::HWND hwnd, int width, int height, bool topmost) {
  Dialog* d = Find(hwnd);
  if (!d || !d->wnd) return;
  // The top of the z-order for the main window; the settings dialog (a modal frame) is made top-most.
  ::HWND after = HWND_BOTTOM;
  if (topmost) after = d->tpl && (d->tpl->style & res::kModalFrame) ? HWND_TOPMOST : HWND_TOP;
  ::SetWindowPos(d->wnd, after, 0, 0, width, height, SWP_NOMOVE | SWP_NOACTIVATE);
}

void WinUi::ShowWindow(plat::HWND hwnd, bool visible) {
  if (::HWND w = SystemWindow(hwnd)) ::ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
}

bool WinUi::IsWindowVisible(plat::HWND hwnd) {
  ::HWND w = SystemWindow(hwnd);
  return w && ::IsWindowVisible(w);
}

void WinUi::Invalidate(plat::HWND hwnd) {
  if (::HWND w = SystemWindow(hwnd)) ::RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

int WinUi::CaptionHeight(plat::HWND hwnd) {
  ::HWND w = SystemWindow(hwnd);
  if (!w) return 0;
  RECT outer, client;
  ::GetWindowRect(w, &outer);
  ::GetClientRect(w, &client);
  return (outer.bottom - outer.top) - (client.bottom - client.top);
}

plat::Rect WinUi::GetWindowRect(plat::HWND hwnd) {
  ::HWND w = SystemWindow(hwnd);
  RECT r {};
  if (!w || !::GetWindowRect(w, &r)) return {};
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void WinUi::BeginModal(plat::HWND dialog, plat::HWND owner) {
  if (::HWND o = SystemWindow(owner)) ::EnableWindow(o, FALSE);
}

void WinUi::EndModal(plat::HWND dialog, plat::HWND owner) {
  // The owner first, so the activation returns to it when the dialog goes.
  if (::HWND o = SystemWindow(owner)) ::EnableWindow(o, TRUE);
  if (::HWND w = SystemWindow(dialog)) ::ShowWindow(w, SW_HIDE);
}

void WinUi::SetControlColour(plat::HWND hwnd, int controlId, uint32_t rgb) {
  Dialog* d = Find(hwnd);
  if (!d) return;
  if (rgb == plat::kColourDefault) d->colours.erase(controlId);
  else d->colours[controlId] = rgb;
  if (::HWND c = Control(hwnd, controlId)) ::InvalidateRect(c, nullptr, TRUE);
}

void WinUi::SetControlImage(plat::HWND hwnd, int controlId, int imageId) {
  if (::HWND c = Control(hwnd, controlId)) SetPicture(c, imageId);
}

void WinUi::MoveControl(plat::HWND hwnd, int controlId, plat::Rect r, bool repaint) {
  ::HWND c = Control(hwnd, controlId);
  if (!c) return;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW);
  if (IsClass(c, L"ComboBox")) {
    // Its window height is the closed field's; resizing to it would leave the dropped list no room.
    const plat::Rect now = GetControlRect(hwnd, controlId);
    if (now.width == r.width && now.height == r.height) flags |= SWP_NOSIZE;
  }
  ::SetWindowPos(c, nullptr, r.x, r.y, r.width, r.height, flags);
}

plat::Rect WinUi::GetControlRect(plat::HWND hwnd, int controlId) {
  Dialog* d = Find(hwnd);
  ::HWND c = Control(hwnd, controlId);
  RECT r {};
  if (!c || !::GetWindowRect(c, &r)) return {};
  ::MapWindowPoints(HWND_DESKTOP, d->wnd, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool WinUi::IsControlVisible(plat::HWND hwnd, int controlId) {
  ::HWND c = Control(hwnd, controlId);
  return c && (::GetWindowLongW(c, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool WinUi::IsControlEnabled(plat::HWND hwnd, int controlId) {
  ::HWND c = Control(hwnd, controlId);
  return c && ::IsWindowEnabled(c);
}

void WinUi::AddSystemMenuItem(plat::HWND hwnd, int command, std::string_view text) {
  Dialog* d = Find(hwnd);
  if (!d || !d->wnd) return;
  HMENU menu = ::GetSystemMenu(d->wnd, FALSE);
  if (!menu) return;
  if (!d->systemMenuSeparated) {
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    d->systemMenuSeparated = true;
  }
  ::AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(command), Wide(text).c_str());
}

void WinUi::SetForegroundWindow(plat::HWND hwnd) {
  if (::HWND w = SystemWindow(hwnd)) ::SetForegroundWindow(w);
}

namespace {

// The list messages of a drop-down list or a list box.
struct ListMessages {
  UINT reset, add, remove, count, setSel, getSel;
};
constexpr ListMessages kCombo {CB_RESETCONTENT, CB_ADDSTRING, CB_DELETESTRING, CB_GETCOUNT, CB_SETCURSEL, CB_GETCURSEL};
constexpr ListMessages kList {LB_RESETCONTENT, LB_ADDSTRING, LB_DELETESTRING, LB_GETCOUNT, LB_SETCURSEL, LB_GETCURSEL};

const ListMessages* ListOf(::HWND c) {
  if (IsClass(c, L"ComboBox")) return &kCombo;
  if (IsClass(c, L"ListBox")) return &kList;
  return nullptr;
}

}  // namespace

void WinUi::ListReset(plat::HWND hwnd, int controlId) {
  ::HWND c = Control(hwnd, controlId);
  if (const ListMessages* m = ListOf(c)) ::SendMessageW(c, m->reset, 0, 0);
}

void WinUi::ListAddString(plat::HWND hwnd, int controlId, std::string_view text) {
  ::HWND c = Control(hwnd, controlId);
  if (const ListMessages* m = ListOf(c))
    ::SendMessageW(c, m->add, 0, reinterpret_cast<::LPARAM>(Wide(text).c_str()));
}

void WinUi::ListDeleteString(plat::HWND hwnd, int controlId, int index) {
  ::HWND c = Control(hwnd, controlId);
  if (const ListMessages* m = ListOf(c)) ::SendMessageW(c, m->remove, static_cast<::WPARAM>(index), 0);
}

int WinUi::ListCount(plat::HWND hwnd, int controlId) {
  ::HWND c = Control(hwnd, controlId);
  const ListMessages* m = ListOf(c);
  return m ? static_cast<int>(::SendMessageW(c, m->count, 0, 0)) : 0;
}

void WinUi::ListSetSelection(plat::HWND hwnd, int controlId, int index) {
  ::HWND c = Control(hwnd, controlId);
  if (const ListMessages* m = ListOf(c)) ::SendMessageW(c, m->setSel, static_cast<::WPARAM>(index), 0);
}

int WinUi::ListGetSelection(plat::HWND hwnd, int controlId) {
  ::HWND c = Control(hwnd, controlId);
  const ListMessages* m = ListOf(c);
  return m ? static_cast<int>(::SendMessageW(c, m->getSel, 0, 0)) : -1;
}

void WinUi::SetTrayTarget(plat::HWND owner, uint32_t message) {
  trayOwner_ = owner;
  trayMessage_ = message;
  // The shell calls back with the system's message of the same name ("VEXPOSTDlgMessage").
  const std::string name = plat::RegisteredMessageName(message);
  systemTrayMessage_ = name.empty() ? 0 : ::RegisterWindowMessageW(Wide(name).c_str());
}

bool WinUi::ShellNotify(unsigned operation) {
  Dialog* d = Find(trayOwner_);
  NOTIFYICONDATAW nid {};
  nid.cbSize = sizeof nid;
  nid.hWnd = d ? d->wnd : nullptr;
  nid.uID = 0;
  if (operation != NIM_DELETE) {
    nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    nid.uCallbackMessage = systemTrayMessage_;
    nid.hIcon = static_cast<HICON>(LoadPicture(trayIcon_, ::GetSystemMetrics(SM_CXSMICON), nullptr));
    const std::wstring tip = Wide(trayTip_);
    std::wcsncpy(nid.szTip, tip.c_str(), std::size(nid.szTip) - 1);
  }
  const bool ok = nid.hWnd && ::Shell_NotifyIconW(operation, &nid);
  const DWORD error = ::GetLastError();
  if (operation == NIM_DELETE) {
    trayShown_ = false;
    return ok;
  }
  trayShown_ = ok;
  if (ok) {
    trayFailureTraced_ = false;
  } else if (!trayFailureTraced_) {
    // No notification area (no shell running): the program runs on without its icon.
    trayFailureTraced_ = true;
    Trace("[TrayIcon] Shell_NotifyIcon failed (error 0x%08lX): no notification area, the icon is not shown",
          static_cast<unsigned long>(error));
  }
  return ok;
}

void WinUi::SetTrayIcon(int iconId, std::string_view tip) {
  const bool changed = !trayWanted_ || iconId != trayIcon_ || tip != trayTip_;
  trayIcon_ = iconId;
  trayTip_ = std::string(tip);
  trayWanted_ = true;
  // A modify that fails (the shell lost the icon) adds it again.
  if (!(trayShown_ && ShellNotify(NIM_MODIFY))) ShellNotify(NIM_ADD);
  if (!trayShown_ && changed) {
    // With no notification area the trace says what the icon would show, one line per change.
    std::string line;
    for (char c : trayTip_) line += c == '\n' ? std::string(" / ") : std::string(1, c);
    Trace("[TrayIcon] not shown: icon %d, %s", iconId, line.c_str());
  }
}

int WinUi::DoubleClickTime() { return static_cast<int>(::GetDoubleClickTime()); }

void WinUi::RemoveTrayIcon() {
  trayWanted_ = false;
  if (trayShown_) ShellNotify(NIM_DELETE);
}

int WinUi::TrackPopupMenu(plat::HWND owner, std::span<const plat::MenuEntry> items) {
  ::HWND w = SystemWindow(owner);
  if (!w) return 0;
  HMENU menu = ::CreatePopupMenu();
  for (const plat::MenuEntry& e : items) {
    if (e.command == 0) ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    else ::AppendMenuW(menu, MF_STRING | (e.checked ? MF_CHECKED : 0), static_cast<UINT_PTR>(e.command), Wide(e.text).c_str());
  }
  POINT at {};
  ::GetCursorPos(&at);
  openMenu_ = menu;
  const int chosen = WithEngineServed(
      [&] { return static_cast<int>(::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, w, nullptr)); });
  openMenu_ = nullptr;
  ::DestroyMenu(menu);
  // So the menu of a tray icon goes away when the user clicks elsewhere next time.
  ::PostMessageW(w, WM_NULL, 0, 0);
  return chosen;
}

std::vector<HWND__*> WinUi::OpenNotices() {
  std::vector<HWND__*> out;
  std::lock_guard lock(noticesMu_);
  for (auto& n : notices_) {
    if (n->done.load() || n->threadId.load() == 0) continue;
    ::EnumThreadWindows(n->threadId.load(), [](::HWND w, ::LPARAM l) {
      if (::IsWindowVisible(w)) reinterpret_cast<std::vector<HWND__*>*>(l)->push_back(w);
      return TRUE;
    }, reinterpret_cast<::LPARAM>(&out));
  }
  return out;
}

int WinUi::MessageBox(plat::HWND owner, std::string_view text, std::string_view caption, unsigned style) {
  const std::wstring t = Wide(text), c = Wide(caption);
  const unsigned kind = style & MB_TYPEMASK;
  if (kind == MB_OK) {
    // A notice: on a thread of its own, so the engine goes on at once; not owned, so nothing is disabled.
    std::lock_guard lock(noticesMu_);
    std::erase_if(notices_, [](std::unique_ptr<Notice>& n) {
      if (!n->done.load()) return false;
      n->thread.join();
      return true;
    });
    // A retry that fails again (a search every few seconds without devices) would stack one box per attempt
    // until the system runs out of windows: the one still on screen says it already.
    for (const auto& n : notices_)
      if (n->text == t && n->caption == c) return IDOK;
    if (notices_.size() >= kMaxNotices) {
      Trace("[MessageBox] %zu notices are open; not shown: %s", notices_.size(), std::string(text).c_str());
      return IDOK;
    }
    auto n = std::make_unique<Notice>();
    n->text = t;
    n->caption = c;
    Notice* raw = n.get();
    raw->thread = std::thread([raw, t, c, style] {
      raw->threadId.store(::GetCurrentThreadId());
      ::MessageBoxW(nullptr, t.c_str(), c.c_str(), style | MB_SETFOREGROUND);
      raw->done.store(true);
    });
    notices_.push_back(std::move(n));
    return IDOK;
  }
  // A question: modal to its owner; the engine's loop is served while the system's loop waits for the answer.
  ::HWND w = SystemWindow(owner);
  return WithEngineServed([&] { return ::MessageBoxW(w, t.c_str(), c.c_str(), style); });
}

}  // namespace ui::win
