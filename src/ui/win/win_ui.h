// The Win32 backend of the UI interface: each window is a modeless system dialog created from its template of
// src/res (an in-memory extended template: dialog units, the template's font), pictures from the program's
// icon and bitmap resources, the notification-area icon through the shell, pop-up menus and message boxes.
// What the user does is posted to the engine's windows as the messages it expects; while a question or a menu
// holds the thread in the system's own modal loop, a thread timer keeps serving the engine's loop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop.h"
#include "platform/ui.h"

struct HWND__;
struct HMENU__;

namespace ui::win {

class WinUi : public plat::UiBackend {
 public:
  explicit WinUi(plat::MessageLoop& loop);
  ~WinUi() override;

  // For tests and the screenshots: the system window of a handle and a control of it (nullptr if none).
  HWND__* SystemWindow(plat::HWND hwnd);
  HWND__* SystemControl(plat::HWND hwnd, int controlId);
  // The engine window a system dialog belongs to (0 if none of ours).
  plat::HWND EngineWindow(HWND__* wnd);
  // The tray icon as last set, and whether the shell shows it.
  int TrayIconId() const { return trayIcon_; }
  std::string TrayTip() const { return trayTip_; }
  bool TrayShown() const { return trayShown_; }
  // The open pop-up menu while it is tracked, else nullptr.
  HMENU__* OpenMenu() const { return openMenu_; }
  // The notices still on screen (each on its own thread; one of a text and caption at a time).
  std::vector<HWND__*> OpenNotices();

  void CreateDialog(plat::HWND hwnd, int templateId) override;
  void CreateOwnedDialog(plat::HWND hwnd, int templateId, plat::HWND owner) override;
  void DestroyDialog(plat::HWND hwnd) override;
  void SetControlText(plat::HWND hwnd, int controlId, std::string_view text) override;
  std::string GetControlText(plat::HWND hwnd, int controlId) override;
  void ShowControl(plat::HWND hwnd, int controlId, bool visible) override;
  void EnableControl(plat::HWND hwnd, int controlId, bool enabled) override;
  void CheckControl(plat::HWND hwnd, int controlId, int state) override;
  int IsControlChecked(plat::HWND hwnd, int controlId) override;
  void SetTitle(plat::HWND hwnd, std::string_view text) override;
  std::string GetTitle(plat::HWND hwnd) override;
  void SetWindowSize(plat::HWND hwnd, int width, int height, bool topmost) override;
  void ShowWindow(plat::HWND hwnd, bool visible) override;
  bool IsWindowVisible(plat::HWND hwnd) override;
  void Invalidate(plat::HWND hwnd) override;
  int CaptionHeight(plat::HWND hwnd) override;
  plat::Rect GetWindowRect(plat::HWND hwnd) override;
  void BeginModal(plat::HWND dialog, plat::HWND owner) override;
  void EndModal(plat::HWND dialog, plat::HWND owner) override;
  void SetControlColour(plat::HWND hwnd, int controlId, uint32_t rgb) override;
  void SetControlImage(plat::HWND hwnd, int controlId, int imageId) override;
  void MoveControl(plat::HWND hwnd, int controlId, plat::Rect r, bool repaint) override;
  plat::Rect GetControlRect(plat::HWND hwnd, int controlId) override;
  bool IsControlVisible(plat::HWND hwnd, int controlId) override;
  bool IsControlEnabled(plat::HWND hwnd, int controlId) override;
  void AddSystemMenuItem(plat::HWND hwnd, int command, std::string_view text) override;
  void SetForegroundWindow(plat::HWND hwnd) override;
  void ListReset(plat::HWND hwnd, int controlId) override;
  void ListAddString(plat::HWND hwnd, int controlId, std::string_view text) override;
  void ListDeleteString(plat::HWND hwnd, int controlId, int index) override;
  int ListCount(plat::HWND hwnd, int controlId) override;
  void ListSetSelection(plat::HWND hwnd, int controlId, int index) override;
  int ListGetSelection(plat::HWND hwnd, int controlId) override;
  void SetTrayTarget(plat::HWND owner, uint32_t message) override;
  void SetTrayIcon(int iconId, std::string_view tip) override;
  void RemoveTrayIcon() override;
  int DoubleClickTime() override;
  int TrackPopupMenu(plat::HWND owner, std::span<const plat::MenuEntry> items) override;
  int MessageBox(plat::HWND owner, std::string_view text, std::string_view caption, unsigned style) override;

  struct Dialog;

 private:
  friend struct Access;
  Dialog* Find(plat::HWND hwnd);
  HWND__* Control(plat::HWND hwnd, int controlId);
  bool ShellNotify(unsigned operation);
  // Runs fn in the system's modal loop (a question, a menu) with the engine's loop served meanwhile.
  template <class Fn>
  auto WithEngineServed(Fn fn);

  plat::MessageLoop& loop_;
  std::map<plat::HWND, std::unique_ptr<Dialog>> dialogs_;
  plat::HWND trayOwner_ = 0;
  uint32_t trayMessage_ = 0;  // the engine's id
  unsigned systemTrayMessage_ = 0;  // the system's id of the same name
  unsigned taskbarCreated_ = 0;
  int trayIcon_ = 0;
  std::string trayTip_;
  bool trayWanted_ = false;
  bool trayShown_ = false;
  bool trayFailureTraced_ = false;
  HMENU__* openMenu_ = nullptr;
  void* hook_ = nullptr;  // the keyboard-navigation hook of the thread's dialogs

  struct Notice {
    std::wstring text, caption;
    std::thread thread;
    std::atomic<unsigned long> threadId{0};
    std::atomic<bool> done{false};
  };
  std::mutex noticesMu_;
  std::vector<std::unique_ptr<Notice>> notices_;
};

}  // namespace ui::win
