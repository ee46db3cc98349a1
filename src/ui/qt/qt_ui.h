// The Qt 6 Widgets backend of the UI interface: windows built from the resource templates (dialog units to
// pixels with the fixed base units), the tray icon, pop-up menus and message boxes. What the user does is
// posted to the engine's windows as the Win32 messages it expects.
#pragma once

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <map>
#include <string>
#include <vector>

#include "platform/loop.h"
#include "platform/ui.h"

class QWidget;
class QSystemTrayIcon;
class QPixmap;

namespace ui::qt {

// Qt's own texts (the message boxes' standard buttons) in Japanese, as on a Japanese Windows: はい, いいえ.
// False when the system has no Japanese translation of Qt.
bool InstallJapaneseTranslation();

class DialogWidget;

class QtUi : public plat::UiBackend {
 public:
  explicit QtUi(plat::MessageLoop& loop);
  ~QtUi() override;

  // For tests and the screenshots: the window of a handle and a control of it (nullptr if none).
  QWidget* WindowWidget(plat::HWND hwnd);
  QWidget* ControlWidget(plat::HWND hwnd, int controlId);
  QSystemTrayIcon* Tray() { return tray_; }
  int TrayIconId() const { return trayIcon_; }
  // The most recent notice or question, as shown (text and caption).
  const std::vector<std::pair<std::string, std::string>>& Shown() const { return shown_; }
  // The open pop-up menu, if any (tests choose from it).
  QWidget* OpenMenu() { return openMenu_; }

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

 private:
  DialogWidget* Find(plat::HWND hwnd);
  plat::MessageLoop& loop_;
  std::map<plat::HWND, DialogWidget*> windows_;
  QSystemTrayIcon* tray_ = nullptr;
  QObject* trayIconFilter_ = nullptr;  // the icon's right double-click, which Qt does not report, and its slot
  int trayIcon_ = 0;
  plat::HWND trayOwner_ = 0;
  uint32_t trayMessage_ = 0;
  QWidget* openMenu_ = nullptr;
  std::vector<std::pair<std::string, std::string>> shown_;
  std::vector<QPointer<QMessageBox>> notices_;  // open notices
};

// Contrast ratio of two colours (1 … 21), and a text colour that keeps at least 4.5:1 on a dark background
// (a light one keeps the colour given).
double Contrast(const QColor& a, const QColor& b);
QColor ReadableOn(QColor colour, const QColor& background);

// The picture of a resource image at a size (icons) or its natural size (bitmaps).
QPixmap ImagePixmap(int imageId, int size = 32);

}  // namespace ui::qt
