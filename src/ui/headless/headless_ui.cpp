/*
 * Stands in for a real display: calls that would change a window instead update records in memory,
 * and some of them also yield a line of output. Window and control records are created the first
 * time a handle or id is used, so a setter needs no earlier CreateDialog. mu_ guards the window,
 * box, menu, tray and progress records. The answering callbacks are copied under that lock and run
 * after it is released, and lines are likewise built under it and printed afterwards. Page
 * progress is gathered over many calls and comes out as a single line when the page ends.
 */
#include "ui/headless/headless_ui.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/codec.h"
#include "platform/loop.h"
#include "platform/system.h"

#include "res/resources.h"

namespace ui {

// The default policy looks only at the style; text and caption matter only to a policy set later.
HeadlessUi::HeadlessUi() : policy_([](const std::string&, const std::string&, unsigned s) { return DefaultAnswer(s); }) {}

// The low four bits of the style select the button set, and MB_DEFBUTTON2 selects the second
// button of a pair. MB_YESNO with MB_DEFBUTTON2 gives IDNO, MB_OKCANCEL alone gives IDOK. Other
// button sets answer IDOK whatever the default button is.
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

// Takes effect from the next box: MessageBox works on its own copy, so one already being answered
// keeps the old policy.
void HeadlessUi::SetPolicy(Policy p) {
  std::lock_guard lock(mu_);
  policy_ = std::move(p);
}

void HeadlessUi::Print(const std::string& line) {
  // Loaded once, so the null check and the write below use the same stream even if echo_ changes
  // in between.
  std::FILE* out = echo_.load();
  if (!out) return;
  std::string text = line;
  if (stamped_) {
    // One line per event, so the output can be searched line by line, in UTF-8 whatever bytes a text holds.
    std::string joined;
    // A line break becomes " / " and the carriage return of a CR LF pair is dropped: "a\r\nb"
    // gives "a / b". A lone carriage return stays in the text and goes through EscapedText with
    // the rest.
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n') continue;
      joined += line[i] == '\n' ? std::string(" / ") : std::string(1, line[i]);
    }
    const int64_t ms = plat::WallClockMs();
    std::tm tm {};
    char stamp[40] = "";
    if (plat::LocalTime(static_cast<std::time_t>(ms / 1000), &tm)) {
      // strftime returns the length written, 19 for this format, and the milliseconds are appended
      // from there, as in ".042 ". If the local time cannot be had, the stamp stays empty and the
      // line is printed without one.
      const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
      std::snprintf(stamp + n, sizeof stamp - n, ".%03d ", static_cast<int>(ms % 1000));
    }
    text = stamp + plat::EscapedText(joined);
  }
  // A reader that went away ends the status output, not the program.
  if (std::fprintf(out, "%s\n", text.c_str()) < 0 || std::fflush(out) != 0) echo_.store(nullptr);
}

// An empty result means the text was unchanged or the control has no role; in the second case the
// text is still stored. Clearing a control that has a role still returns "role: ", so callers can
// use emptiness as the test for a change worth showing.
std::string HeadlessUi::ChangeText(plat::HWND hwnd, int controlId, std::string_view text) {
  auto& c = windows_[hwnd].controls[controlId];
  if (c.text == text) return {};
  c.text = std::string(text);
  const auto role = roles_.find(controlId);
  if (role == roles_.end()) return {};
  return role->second + ": " + c.text;
}

// Callers hold mu_ and print the result after releasing it. The page is copied and reset first, so
// its line can come out only once.
std::string HeadlessUi::EndProgress() {
  if (!progress_) return {};
  const Progress p = *progress_;
  progress_.reset();
  char line[120];
  // n is the offset at which the rate is appended. Bits per millisecond equal kbit/s: 1000 bytes
  // at the first block and 13000 bytes 10000 ms later give 12000 * 8 / 10000 = 9.6 kbit/s. A page
  // with a single block has no time span and gets no rate.
  int n = std::snprintf(line, sizeof line, "progress: page %d, %lld bytes", p.page, static_cast<long long>(p.bytes));
  // The rate from the page's first block to its last: what the line carried while data flowed.
  if (p.lastMs > p.firstMs && p.bytes > p.firstBytes)
    std::snprintf(line + n, sizeof line - n, ", %.1f kbit/s",
                  static_cast<double>(p.bytes - p.firstBytes) * 8.0 / static_cast<double>(p.lastMs - p.firstMs));
  return line;
}

// Returns a snapshot, so the caller can read it without the lock while other threads go on
// changing the window. An unknown handle yields a default state.
HeadlessUi::WindowState HeadlessUi::Window(plat::HWND hwnd) {
  std::lock_guard lock(mu_);
  return windows_[hwnd];
}

std::vector<HeadlessUi::Box> HeadlessUi::Boxes() {
  std::lock_guard lock(mu_);
  return {boxes_.begin(), boxes_.end()};
}

std::size_t HeadlessUi::BoxCount() {
  std::lock_guard lock(mu_);
  return boxCount_;
}

std::vector<std::vector<plat::MenuEntry>> HeadlessUi::Menus() {
  std::lock_guard lock(mu_);
  return menus_;
}

plat::HWND HeadlessUi::TrayOwner() {
  std::lock_guard lock(mu_);
  return trayOwner_;
}

// An empty function brings back the default, under which menus are dismissed.
void HeadlessUi::SetMenuPolicy(MenuPolicy p) {
  std::lock_guard lock(mu_);
  menuPolicy_ = std::move(p);
}

void HeadlessUi::SetModalHook(ModalHook h) {
  std::lock_guard lock(mu_);
  modalHook_ = std::move(h);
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

std::vector<HeadlessUi::TrayChange> HeadlessUi::TrayChanges() {
  std::lock_guard lock(mu_);
  return {trayChanges_.begin(), trayChanges_.end()};
}

void HeadlessUi::CreateDialog(plat::HWND hwnd, int templateId) { CreateOwnedDialog(hwnd, templateId, 0); }

// An existing record for the handle is updated, not replaced, so a title or text set earlier
// survives. A template that is not found leaves the size and controls as they were.
void HeadlessUi::CreateOwnedDialog(plat::HWND hwnd, int templateId, plat::HWND owner) {
  std::lock_guard lock(mu_);
  auto& w = windows_[hwnd];
  w.templateId = templateId;
  w.owner = owner;
  // Places, pictures and visibility as the template has them; texts come from the engine.
  if (const res::Dialog* d = res::FindDialog(templateId)) {
    w.width = res::DluToPixelsX(d->width) + res::kFrameWidth;
    w.height = res::DluToPixelsY(d->height) + res::kFrameHeight;
    for (const res::Control& c : d->controls) {
      // Controls are keyed by id, so entries sharing kStatic would overwrite one another in a
      // single slot.
      if (c.id == res::kStatic) continue;
      auto& ctl = w.controls[c.id];
      ctl.rect = {res::DluToPixelsX(c.x), res::DluToPixelsY(c.y), res::DluToPixelsX(c.width),
                  res::DluToPixelsY(c.height)};
      ctl.visible = (c.flags & res::kHidden) == 0;
      ctl.enabled = (c.flags & res::kDisabled) == 0;
      ctl.image = c.image;
    }
  }
}

int HeadlessUi::CaptionHeight(plat::HWND) { return res::kFrameHeight; }

// The origin is always 0,0; only the size carries information.
plat::Rect HeadlessUi::GetWindowRect(plat::HWND hwnd) {
  std::lock_guard lock(mu_);
  const auto& w = windows_[hwnd];
  return {0, 0, w.width, w.height};
}

void HeadlessUi::BeginModal(plat::HWND dialog, plat::HWND owner) {
  ModalHook hook;
  int templateId = 0;
  {
    std::lock_guard lock(mu_);
    auto& w = windows_[dialog];
    w.modal = true;
    templateId = w.templateId;
    // Copied so that it can run without the lock: a hook that scripts the dialog calls back into
    // this object, and mu_ is not recursive, so holding it would deadlock.
    hook = modalHook_;
  }
  if (hook) {
    // With a hook set, nothing is printed or posted here; ending the dialog is left to the hook.
    hook(dialog, templateId);
    return;
  }
  // No one can see it: the dialog is closed as Escape would close it.
  const res::Dialog* d = res::FindDialog(templateId);
  Print("dialog: " + (d ? std::string(d->caption) : std::to_string(templateId)) + " opened and cancelled (no display)");
  // Posted, so the cancel waits in the queue until messages are dispatched instead of running
  // inside this call.
  plat::PostMessage(dialog, plat::WM_COMMAND, plat::IDCANCEL, 0);
}

void HeadlessUi::EndModal(plat::HWND dialog, plat::HWND owner) {
  std::lock_guard lock(mu_);
  // Uses find, since operator[] would bring back a record for a dialog that was already destroyed.
  auto it = windows_.find(dialog);
  if (it != windows_.end()) it->second.modal = false;
}

void HeadlessUi::SetControlColour(plat::HWND hwnd, int controlId, uint32_t rgb) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].colour = rgb;
}

void HeadlessUi::SetControlImage(plat::HWND hwnd, int controlId, int imageId) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].image = imageId;
}

void HeadlessUi::MoveControl(plat::HWND hwnd, int controlId, plat::Rect r, bool) {
  std::lock_guard lock(mu_);
  windows_[hwnd].controls[controlId].rect = r;
}

plat::Rect HeadlessUi::GetControlRect(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].controls[controlId].rect;
}

// A control not recorded before reads as visible and enabled, the defaults of Control; a window,
// by contrast, starts hidden.
bool HeadlessUi::IsControlVisible(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].controls[controlId].visible;
}

bool HeadlessUi::IsControlEnabled(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  return windows_[hwnd].controls[controlId].enabled;
}

void HeadlessUi::AddSystemMenuItem(plat::HWND hwnd, int command, std::string_view text) {
  std::lock_guard lock(mu_);
  windows_[hwnd].systemMenu.emplace_back(command, std::string(text));
}

void HeadlessUi::ListReset(plat::HWND hwnd, int controlId) {
  std::lock_guard lock(mu_);
  auto& c = windows_[hwnd].controls[controlId];
  c.items.clear();
  c.selection = -1;
}

void HeadlessUi::SetTrayTarget(plat::HWND owner, uint32_t message) {
  std::lock_guard lock(mu_);
  trayOwner_ = owner;
  trayMessage_ = message;
}

int HeadlessUi::TrackPopupMenu(plat::HWND owner, std::span<const plat::MenuEntry> items) {
  MenuPolicy policy;
  // The span only views the caller's entries, while the history and the policy need a vector of
  // their own.
  std::vector<plat::MenuEntry> copy(items.begin(), items.end());
  {
    std::lock_guard lock(mu_);
    menus_.push_back(copy);
    if (menus_.size() > kBoxHistory) menus_.erase(menus_.begin());
    policy = menuPolicy_;
  }
  return policy ? policy(copy) : 0;
}

void HeadlessUi::DestroyDialog(plat::HWND hwnd) {
  std::string pending;
  {
    std::lock_guard lock(mu_);
    windows_.erase(hwnd);
    // A page still being received in this window ends with it; a page shown in another window
    // stays pending.
    if (progress_ && progress_->hwnd == hwnd) pending = EndProgress();
  }
  if (!pending.empty()) Print(pending);
}

void HeadlessUi::SetControlText(plat::HWND hwnd, int controlId, std::string_view text) {
  std::string pending, line;
  {
    std::lock_guard lock(mu_);
    line = ChangeText(hwnd, controlId, text);
    // Only a real change of the same control ends the page, because ChangeText returns nothing for
    // repeated text.
    if (!line.empty() && progress_ && progress_->hwnd == hwnd && progress_->controlId == controlId)
      pending = EndProgress();
  }
  // The page's summary goes first, so the output reads in order: the finished page, then the
  // status that followed it.
  if (!pending.empty()) Print(pending);
  if (!line.empty()) Print(line);
}

void HeadlessUi::SetProgressText(plat::HWND hwnd, int controlId, std::string_view text, int page, int64_t bytes) {
  std::string pending;
  {
    std::lock_guard lock(mu_);
    // The line itself is discarded and serves only as the test. Repeated text also returns here,
    // leaving the byte count and time of the page as they were.
    if (ChangeText(hwnd, controlId, text).empty()) return;  // a control nobody watches
    const int64_t now = plat::WallClockMs();
    // There is one pending page for the whole interface, so progress on another window, control or
    // page closes the current one.
    if (progress_ && (progress_->hwnd != hwnd || progress_->controlId != controlId || progress_->page != page))
      pending = EndProgress();
    // The first block's bytes become the baseline, since the time they took to arrive is unknown;
    // the rate counts only what came after.
    if (!progress_) progress_ = Progress{hwnd, controlId, page, bytes, bytes, now, now};
    progress_->bytes = bytes;
    progress_->lastMs = now;
  }
  if (!pending.empty()) Print(pending);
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

void HeadlessUi::Hint(std::string_view text) { Print("hint: " + std::string(text)); }

void HeadlessUi::SetTitle(plat::HWND hwnd, std::string_view text) {
  std::lock_guard lock(mu_);
  windows_[hwnd].title = std::string(text);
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
  // Erasing outside the list would be undefined behaviour, so a bad index is ignored.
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
    // An identical icon is dropped only while it is present; after RemoveTrayIcon the same icon
    // and tip are recorded as a new change.
    if (trayPresent_ && trayIcon_ == iconId && trayTip_ == tip) return;
    trayPresent_ = true;
    trayIcon_ = iconId;
    trayTip_ = std::string(tip);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    trayChanges_.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), iconId, trayTip_});
    if (trayChanges_.size() > kBoxHistory) trayChanges_.pop_front();
    // Picture changes under the same tip are recorded above but print nothing. printedTip_ starts
    // empty, so an empty first tip prints nothing either.
    if (trayTip_ == printedTip_) return;
    printedTip_ = trayTip_;
    line = "tray: " + trayTip_;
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
  // Runs without the lock, so a policy may query or change this object. The box is recorded only
  // afterwards, with its answer, and is not yet in Boxes() while the policy runs.
  int answer = policy ? policy(t, c, style) : DefaultAnswer(style);
  {
    std::lock_guard lock(mu_);
    boxes_.push_back(Box{t, c, style, answer});
    ++boxCount_;
    if (boxes_.size() > kBoxHistory) boxes_.pop_front();
  }
  std::string shown = t;
  // The search resumes at the replaced spot, which no longer holds a line break, so the loop ends
  // at the last one. The recorded box keeps the original text.
  for (size_t p = 0; (p = shown.find('\n', p)) != std::string::npos;) shown.replace(p, 1, " / ");
  // Answers other than yes, no and cancel are printed as "ok"; the recorded box and the return
  // value keep the actual number.
  const char* ans = answer == plat::IDYES ? "yes" : answer == plat::IDNO ? "no" : answer == plat::IDCANCEL ? "cancel" : "ok";
  Print("message box: " + c + ": " + shown + " -> " + ans);
  return answer;
}

}  // namespace ui
