// The user-interface backend: what the engine asks of dialogs, controls, the tray icon and message boxes.
// Two backends implement it: headless (records everything, answers questions by a policy, prints what a
// person would have seen) and Qt Widgets. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/window.h"

namespace plat {

// Message-box styles and answers, Win32 values.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// System commands (WM_SYSCOMMAND wParam) the backends report for the title bar.
inline constexpr uint32_t WM_SYSCOMMAND = 0x0112;
inline constexpr WPARAM SC_MINIMIZE = 0xF020;
inline constexpr WPARAM SC_CLOSE = 0xF060;

// Mouse messages of the tray notification (lParam of the tray message).
inline constexpr LPARAM WM_LBUTTONDBLCLK = 0x0203;
inline constexpr LPARAM WM_RBUTTONDOWN = 0x0204;
inline constexpr LPARAM WM_RBUTTONDBLCLK = 0x0206;

// Colours as 0xRRGGBB.
inline constexpr uint32_t kColourBlue = 0x0000FF;
inline constexpr uint32_t kColourRed = 0xFF0000;
inline constexpr uint32_t kColourDefault = 0xFFFFFFFF;  // the control's normal colour

// Client-area pixels.
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// One entry of a pop-up menu; command 0 is a separator.
struct MenuEntry {
  int command = 0;
  std::string text;
  bool checked = false;
};

// What the user does arrives as messages posted to the dialog's window: WM_COMMAND with the control id for
// buttons and check boxes (IDOK/IDCANCEL for Enter/Escape), WM_SYSCOMMAND for the title bar's close and
// minimise and for system-menu entries, the tray message with the mouse message in lParam. Edits, lists and
// check boxes keep their state in the backend; the engine reads it back when it needs it.
class UiBackend {
 public:
  virtual ~UiBackend() = default;

  // A dialog window from a resource template (src/res) with every control at its place and first text, not
  // yet visible. owner: the window it belongs to (0 for none).
  virtual void CreateDialog(HWND hwnd, int templateId) = 0;
  virtual void CreateOwnedDialog(HWND hwnd, int templateId, HWND owner) { CreateDialog(hwnd, templateId); }
  virtual void DestroyDialog(HWND hwnd) = 0;

  virtual void SetControlText(HWND hwnd, int controlId, std::string_view text) = 0;
  // A text that only moves a page's progress on (its received size): page from 1, its bytes so far. A window
  // shows it as any text; the headless output prints one line per page instead of one per block.
  virtual void SetProgressText(HWND hwnd, int controlId, std::string_view text, int page, int64_t bytes) {
    SetControlText(hwnd, controlId, text);
  }
  virtual std::string GetControlText(HWND hwnd, int controlId) = 0;
  virtual void ShowControl(HWND hwnd, int controlId, bool visible) = 0;
  virtual void EnableControl(HWND hwnd, int controlId, bool enabled) = 0;
  virtual void CheckControl(HWND hwnd, int controlId, int state) = 0;
  virtual int IsControlChecked(HWND hwnd, int controlId) = 0;

  virtual void SetTitle(HWND hwnd, std::string_view text) = 0;
  virtual std::string GetTitle(HWND hwnd) = 0;
  // Size in pixels; topmost true = top of the z-order, false = bottom.
  virtual void SetWindowSize(HWND hwnd, int width, int height, bool topmost) = 0;
  virtual void ShowWindow(HWND hwnd, bool visible) = 0;
  virtual bool IsWindowVisible(HWND hwnd) = 0;
  virtual void Invalidate(HWND hwnd) {}
  // Outer window height minus client height (caption and frame), in pixels.
  virtual int CaptionHeight(HWND hwnd) { return 0; }
  // Outer size of the window in pixels.
  virtual Rect GetWindowRect(HWND hwnd) { return {}; }

  // Modal dialogs (P4): the engine shows the dialog, calls BeginModal, runs a nested loop until the dialog
  // ends, then EndModal. The owner takes no input meanwhile.
  virtual void BeginModal(HWND dialog, HWND owner) {}
  virtual void EndModal(HWND dialog, HWND owner) {}

  // Text colour of a control; kColourDefault restores it.
  virtual void SetControlColour(HWND hwnd, int controlId, uint32_t rgb) {}
  // The icon or bitmap (src/res id) shown by a picture control.
  virtual void SetControlImage(HWND hwnd, int controlId, int imageId) {}
  // Place of a control in client pixels (the template's place converted until moved).
  virtual void MoveControl(HWND hwnd, int controlId, Rect r, bool repaint) {}
  virtual Rect GetControlRect(HWND hwnd, int controlId) { return {}; }
  virtual bool IsControlVisible(HWND hwnd, int controlId) { return true; }
  virtual bool IsControlEnabled(HWND hwnd, int controlId) { return true; }

  // An entry appended to the window's system menu; choosing it posts WM_SYSCOMMAND with the command.
  virtual void AddSystemMenuItem(HWND hwnd, int command, std::string_view text) {}
  // Brings the window to the front (before a tray menu).
  virtual void SetForegroundWindow(HWND hwnd) {}

  // List boxes and drop-down lists.
  virtual void ListReset(HWND hwnd, int controlId) {}
  virtual void ListAddString(HWND hwnd, int controlId, std::string_view text) = 0;
  virtual void ListDeleteString(HWND hwnd, int controlId, int index) = 0;
  virtual int ListCount(HWND hwnd, int controlId) = 0;
  virtual void ListSetSelection(HWND hwnd, int controlId, int index) = 0;
  // The selected index, -1 when nothing is selected.
  virtual int ListGetSelection(HWND hwnd, int controlId) { return -1; }

  // The notification-area icon: the icon id (src/res) and the tooltip. Mouse actions on it are posted to
  // owner as message with the mouse message (WM_LBUTTONDBLCLK, ...) in lParam.
  virtual void SetTrayTarget(HWND owner, uint32_t message) {}
  virtual void SetTrayIcon(int iconId, std::string_view tip) = 0;
  // Milliseconds within which a second press makes a double-click; 0 where nobody clicks (the right press
  // then opens the tray menu at once).
  virtual int DoubleClickTime() { return 0; }
  virtual void RemoveTrayIcon() = 0;

  // A pop-up menu at the cursor, tracked until the user chooses or dismisses it (a nested loop in a real
  // backend, so the engine keeps running). Returns the chosen command, 0 when dismissed.
  virtual int TrackPopupMenu(HWND owner, std::span<const MenuEntry> items) { return 0; }

  // A notice (OK only) returns at once and is shown without blocking the engine; a question runs until it is
  // answered (a nested loop in a real backend). Returns IDOK, IDYES, IDNO, ...
  virtual int MessageBox(HWND owner, std::string_view text, std::string_view caption, unsigned style) = 0;

  // One English line that tells a person at a terminal where to look next; a window shows nothing.
  virtual void Hint(std::string_view text) {}
};

// The process's backend; the headless one until another is installed.
UiBackend& Ui();
void SetUi(UiBackend* backend);

}  // namespace plat
