#include "ui/headless/headless_ui.h"

#include <cstdio>

namespace ui {

HeadlessUi::HeadlessUi() : policy_([](const std::string&, const std::string&, unsigned s) { return DefaultAnswer(s); }) {}

int HeadlessUi::DefaultAnswer(unsigned style) {
  bool second = (style & plat::MB_DEFBUTTON2) != 0;
  switch (style & 0xF) {
    case plat::MB_YESNO:
      return second ? plat::IDNO : plat::IDYES;
    case plat::MB_OKCANCEL:
      return second ? plat::IDCANCEL : plat::IDOK;
    default:
      return plat::IDOK;
  }
}

void HeadlessUi::SetPolicy(Policy p) {
  std::lock_guard lock(mu_);
  policy_ = std::move(p);
}

void HeadlessUi::Print(const std::string& line) {
  if (!echo_) return;
  std::fprintf(echo_, "%s\n", line.c_str());
  std::fflush(echo_);
}

bool HeadlessUi::Echoed(int id) const {
  if (echoed_.empty()) return true;
  for (int e : echoed_) {
    if (e == id) return true;
  }
  return false;
}

HeadlessUi::WindowState HeadlessUi::Window(plat::HWND hwnd) {
  std::lock_guard lock(mu_);
  return windows_[hwnd];
}

std::vector<HeadlessUi::Box> HeadlessUi::Boxes() {
  std::lock_guard lock(mu_);
  return boxes_;
}

int HeadlessUi::TrayIcon() {
  std::lock_guard lock(mu_);
  return trayIcon_;
}

std::string HeadlessUi::TrayTip() {
  std::lock_guard lock(mu_);
  return trayTip_;
}

bool HeadlessUi::TrayPresent() {
  std::lock_guard lock(mu_);
  return trayPresent_;
}

void HeadlessUi::CreateDialog(plat::HWND hwnd, int templateId) {
  std::lock_guard lock(mu_);
  windows_[hwnd].templateId = templateId;
}

void HeadlessUi::DestroyDialog(plat::HWND hwnd) {
  std::lock_guard lock(mu_);
  windows_.erase(hwnd);
}

void HeadlessUi::SetControlText(plat::HWND hwnd, int controlId, std::string_view text) {
  std::string line;
  {
    std::lock_guard lock(mu_);
    auto& c = windows_[hwnd].controls[controlId];
    if (c.text == text) return;
    c.text = std::string(text);
    if (!Echoed(controlId)) return;
    line = "[window " + std::to_string(windows_[hwnd].templateId) + "] " + std::to_string(controlId) + ": " + c.text;
  }
  Print(line);
}

std::string HeadlessUi::GetControlText(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].controls[controlId].text;
}

void HeadlessUi::ShowControl(plat::HWND hwnd, int controlId, bool visible) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].visible = visible;
}

void HeadlessUi::EnableControl(plat::HWND hwnd, int controlId, bool enabled) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].enabled = enabled;
}

void HeadlessUi::CheckControl(plat::HWND hwnd, int controlId, int state) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].checked = state;
}

int HeadlessUi::IsControlChecked(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].controls[controlId].checked;
}

void HeadlessUi::SetTitle(plat::HWND hwnd, std::string_view text) {
  std::string line;
  {
    std::lock_guard lock(mu_);
    auto& w = windows_[hwnd];
    if (w.title == text) return;
    w.title = std::string(text);
    line = "[window " + std::to_string(w.templateId) + "] title: " + w.title;
  }
  Print(line);
}

std::string HeadlessUi::GetTitle(plat::HWND hwnd) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].title;
}

void HeadlessUi::SetWindowSize(plat::HWND hwnd, int width, int height, bool topmost) {
  std::lock_guard lock(mu_);
  auto& w = windows_[hwnd];
  w.width = width;
  w.height = height;
  w.topmost = topmost;
}

void HeadlessUi::ShowWindow(plat::HWND hwnd, bool visible) {
  std::lock_guard lock(mu_);
  windows_[hwnd].visible = visible;
}

bool HeadlessUi::IsWindowVisible(plat::HWND hwnd) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].visible;
}

void HeadlessUi::ListAddString(plat::HWND hwnd, int controlId, std::string_view text) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].items.emplace_back(text);
}

void HeadlessUi::ListDeleteString(plat::HWND hwnd, int controlId, int index) {
  std::lock_guard lock(mu_);
  auto& c = windows_[hwnd].controls[controlId];
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.items.erase(c.items.begin() + index);
  // As a list box does: the selected entry keeps its selection, a deleted one loses it.
  if (c.selection == index) c.selection = -1;
  else if (c.selection > index) --c.selection;
}

int HeadlessUi::ListCount(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  return static_cast<int>(windows_[hwnd].controls[controlId].items.size());
}

void HeadlessUi::ListSetSelection(plat::HWND hwnd, int controlId, int index) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].selection = index;
}

int HeadlessUi::ListGetSelection(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].controls[controlId].selection;
}

void HeadlessUi::SetTrayIcon(int iconId, std::string_view tip) {
  std::string line;
  {
    std::lock_guard lock(mu_);
    if (trayPresent_ && trayIcon_ == iconId && trayTip_ == tip) return;
    trayPresent_ = true;
    trayIcon_ = iconId;
    trayTip_ = std::string(tip);
    line = "[tray] icon " + std::to_string(iconId) + ": " + trayTip_;
  }
  Print(line);
}

void HeadlessUi::RemoveTrayIcon() {
  std::lock_guard lock(mu_);
  trayPresent_ = false;
}

int HeadlessUi::MessageBox(plat::HWND owner, std::string_view text, std::string_view caption, unsigned style) {
  Policy policy;
  {
    std::lock_guard lock(mu_);
    policy = policy_;
  }
  std::string t(text), c(caption);
  int answer = policy ? policy(t, c, style) : DefaultAnswer(style);
  {
    std::lock_guard lock(mu_);
    boxes_.push_back(Box{t, c, style, answer});
  }
  std::string shown = t;
  for (size_t p = 0; (p = shown.find('\n', p)) != std::string::npos;) shown.replace(p, 1, " / ");
  const char* ans = answer == plat::IDYES ? "yes" : answer == plat::IDNO ? "no" : answer == plat::IDCANCEL ? "cancel" : "ok";
  Print("[message box] " + c + ": " + shown + " -> " + ans);
  return answer;
}

}  // namespace ui
