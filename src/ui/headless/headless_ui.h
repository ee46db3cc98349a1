// The headless user interface: keeps what a window would show, answers message boxes by a policy and prints
// what a person would have seen, one line per change, each named by its role: "status:", "monitoring:",
// "tray:", "progress:" (one per page), "message box:", "dialog:", "hint:".
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace ui {

class HeadlessUi : public plat::UiBackend {
 public:
  struct Control {
    std::string text;
    bool visible = true;
    bool enabled = true;
    int checked = 0;
    std::vector<std::string> items;
    int selection = -1;
    uint32_t colour = plat::kColourDefault;
    int image = 0;
    plat::Rect rect;
  };
  struct WindowState {
    int templateId = 0;
    std::string title;
    bool visible = false;
    int width = 0, height = 0;
    bool topmost = true;
    plat::HWND owner = 0;
    bool modal = false;
    std::vector<std::pair<int, std::string>> systemMenu;
    std::map<int, Control> controls;
  };
  struct Box {
    std::string text, caption;
    unsigned style;
    int answer;
  };
  // A change of the tray icon's picture or tooltip, with the time it was made (monotonic milliseconds).
  struct TrayChange {
    int64_t ms;
    int icon;
    std::string tip;
  };
  // Answers a box; the default gives the default button (the first, or the second with MB_DEFBUTTON2).
  using Policy = std::function<int(const std::string& text, const std::string& caption, unsigned style)>;

  // Chooses from a tracked pop-up menu; the default dismisses it (0).
  using MenuPolicy = std::function<int(const std::vector<plat::MenuEntry>& items)>;
  // Called when a modal dialog starts its nested loop (tests script the dialog from here). Without a hook the
  // dialog is cancelled at once.
  using ModalHook = std::function<void(plat::HWND dialog, int templateId)>;
  // The most recent boxes kept for inspection; older ones are dropped (the count goes on).
  static constexpr std::size_t kBoxHistory = 100;

  HeadlessUi();
  // Where the printed lines go; nullptr prints nothing.
  void SetEcho(std::FILE* out) { echo_ = out; }
  // Printed lines begin with the local date and time, a text of several lines is joined by " / ", and bytes
  // that are not text are escaped (plat::EscapedText).
  void SetStamped(bool on) { stamped_ = on; }
  void SetPolicy(Policy p);
  void SetMenuPolicy(MenuPolicy p);
  void SetModalHook(ModalHook h);
  // Controls whose text changes are printed, each under its role ("status", "monitoring"); others are kept
  // without a line.
  void SetControlRoles(std::map<int, std::string> roles) { roles_ = std::move(roles); }
  static int DefaultAnswer(unsigned style);

  // Inspection for tests.
  WindowState Window(plat::HWND hwnd);
  std::vector<Box> Boxes();
  std::size_t BoxCount();
  std::vector<std::vector<plat::MenuEntry>> Menus();
  plat::HWND TrayOwner();
  int TrayIcon();
  std::string TrayTip();
  bool TrayPresent();
  // The most recent tray changes (kBoxHistory of them), oldest first.
  std::vector<TrayChange> TrayChanges();

  void CreateDialog(plat::HWND hwnd, int templateId) override;
  void DestroyDialog(plat::HWND hwnd) override;
  void SetControlText(plat::HWND hwnd, int controlId, std::string_view text) override;
  void SetProgressText(plat::HWND hwnd, int controlId, std::string_view text, int page, int64_t bytes) override;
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
  void ListAddString(plat::HWND hwnd, int controlId, std::string_view text) override;
  void ListDeleteString(plat::HWND hwnd, int controlId, int index) override;
  int ListCount(plat::HWND hwnd, int controlId) override;
  void ListSetSelection(plat::HWND hwnd, int controlId, int index) override;
  int ListGetSelection(plat::HWND hwnd, int controlId) override;
  void SetTrayIcon(int iconId, std::string_view tip) override;
  void RemoveTrayIcon() override;
  void CreateOwnedDialog(plat::HWND hwnd, int templateId, plat::HWND owner) override;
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
  void ListReset(plat::HWND hwnd, int controlId) override;
  void SetTrayTarget(plat::HWND owner, uint32_t message) override;
  int TrackPopupMenu(plat::HWND owner, std::span<const plat::MenuEntry> items) override;
  int MessageBox(plat::HWND owner, std::string_view text, std::string_view caption, unsigned style) override;
  void Hint(std::string_view text) override;

 private:
  // A page whose received size the status shows: printed as one line once the page is over (the next text of
  // its control, another page, or its window's end).
  struct Progress {
    plat::HWND hwnd = 0;
    int controlId = 0;
    int page = 0;
    int64_t bytes = 0, firstBytes = 0;
    int64_t firstMs = 0, lastMs = 0;
  };

  void Print(const std::string& line);
  // Sets the text; returns the line to print (empty: none). Callers hold mu_.
  std::string ChangeText(plat::HWND hwnd, int controlId, std::string_view text);
  // The finished page's line, and no page pending; empty when none is.
  std::string EndProgress();

  std::mutex mu_;
  std::map<plat::HWND, WindowState> windows_;
  std::deque<Box> boxes_;
  std::size_t boxCount_ = 0;
  Policy policy_;
  MenuPolicy menuPolicy_;
  ModalHook modalHook_;
  std::vector<std::vector<plat::MenuEntry>> menus_;
  plat::HWND trayOwner_ = 0;
  uint32_t trayMessage_ = 0;
  int trayIcon_ = -1;
  std::string trayTip_;
  bool trayPresent_ = false;
  std::deque<TrayChange> trayChanges_;
  std::atomic<std::FILE*> echo_{nullptr};  // cleared when a write fails
  bool stamped_ = false;
  std::map<int, std::string> roles_;
  std::optional<Progress> progress_;
  std::string printedTip_;  // the tray line shows the state (its tooltip), not each picture of an animation
};

}  // namespace ui
