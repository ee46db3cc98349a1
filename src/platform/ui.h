// The user-interface backend: what the engine asks of dialogs, controls, the tray icon and message boxes.
// Two backends implement it: headless (records everything, answers questions by a policy, prints what a
// person would have seen) and Qt Widgets. Texts are UTF-8.
#pragma once

#include <functional>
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

class UiBackend {
 public:
  virtual ~UiBackend() = default;

  // A dialog window from a resource template (its controls exist afterwards).
  virtual void CreateDialog(HWND hwnd, int templateId) = 0;
  virtual void DestroyDialog(HWND hwnd) = 0;

  virtual void SetControlText(HWND hwnd, int controlId, std::string_view text) = 0;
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

  // List boxes (the event log).
  virtual void ListAddString(HWND hwnd, int controlId, std::string_view text) = 0;
  virtual void ListDeleteString(HWND hwnd, int controlId, int index) = 0;
  virtual int ListCount(HWND hwnd, int controlId) = 0;
  virtual void ListSetSelection(HWND hwnd, int controlId, int index) = 0;
  // The selected index, -1 when nothing is selected.
  virtual int ListGetSelection(HWND hwnd, int controlId) { return -1; }

  // The notification-area icon; state is the tray state number, tip the tooltip.
  virtual void SetTrayIcon(int iconId, std::string_view tip) = 0;
  virtual void RemoveTrayIcon() = 0;

  // A notice (OK only) returns at once and is shown without blocking the engine; a question runs until it is
  // answered (a nested loop in a real backend). Returns IDOK, IDYES, IDNO, ...
  virtual int MessageBox(HWND owner, std::string_view text, std::string_view caption, unsigned style) = 0;
};

// The process's backend; the headless one until another is installed.
UiBackend& Ui();
void SetUi(UiBackend* backend);

}  // namespace plat
