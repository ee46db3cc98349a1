#include "ui/win/dialog_template.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "ui/win/win32.h"

namespace ui::win {

namespace {

// Predefined window classes by atom.
constexpr uint16_t kClassButton = 0x0080;
constexpr uint16_t kClassEdit = 0x0081;
constexpr uint16_t kClassStatic = 0x0082;
constexpr uint16_t kClassListBox = 0x0083;
constexpr uint16_t kClassComboBox = 0x0085;

// Push buttons, check boxes and group boxes all fall to the default: they are one system class,
// told apart by their BS_ style.
uint16_t ClassOf(res::Kind kind) {
  switch (kind) {
    case res::Kind::Picture:
    case res::Kind::Text:
    case res::Kind::SunkenText:
    case res::Kind::CentredText:
    case res::Kind::BorderText: return kClassStatic;
    case res::Kind::Edit: return kClassEdit;
    case res::Kind::ListBox: return kClassListBox;
    case res::Kind::DropDownList: return kClassComboBox;
    default: return kClassButton;
  }
}

class Writer {
 public:
  void Word(uint16_t w) { words_.push_back(w); }
  // Low word first, the little-endian order in which Windows reads a DWORD.
  void Dword(uint32_t d) {
    Word(static_cast<uint16_t>(d & 0xFFFF));
    Word(static_cast<uint16_t>(d >> 16));
  }
  void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(v))); }
  // An empty string still writes its terminating zero, which the parser reads as "no text".
  void Text(std::string_view utf8) {
    for (wchar_t c : plat::win::Wide(utf8)) Word(static_cast<uint16_t>(c));
    Word(0);
  }
  void AlignDword() {
    if (words_.size() % 2 != 0) Word(0);
  }
  void Patch(std::size_t at, uint16_t w) { words_[at] = w; }
  std::size_t size() const { return words_.size(); }
  // The padding keeps the word count even, so the halved size holds every word: 27 words become
  // 28, then 14 DWORDs.
  std::vector<uint32_t> Take() {
    AlignDword();
    std::vector<uint32_t> out(words_.size() / 2);
    std::memcpy(out.data(), words_.data(), words_.size() * sizeof(uint16_t));
    return out;
  }

 private:
  std::vector<uint16_t> words_;
};

}  // namespace

// DS_SETFONT commits the template to carry the font fields; without it the parser would take them
// for the first control. WS_VISIBLE is left out, so the dialog stays hidden until it is shown.
Styles DialogStyles(const res::Dialog& d) {
  Styles s;
  s.style = DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  if (d.style & res::kAppWindow) {
    s.style |= DS_MODALFRAME | WS_MINIMIZEBOX;
    s.exStyle |= WS_EX_APPWINDOW;
  }
  if (d.style & res::kModalFrame) s.style |= DS_MODALFRAME;
  if (d.style & res::kToolWindow) s.exStyle |= WS_EX_TOOLWINDOW;
  if (d.style & res::kSizable) s.style |= WS_THICKFRAME;
  return s;
}

Styles ControlStyles(const res::Control& c) {
  Styles s;
  s.style = WS_CHILD;
  switch (c.kind) {
    case res::Kind::Picture: s.style |= SS_CENTERIMAGE | SS_REALSIZEIMAGE; break;  // the image kind is set on load
    case res::Kind::Text: s.style |= SS_LEFT; break;
    case res::Kind::SunkenText: s.style |= SS_CENTER | SS_SUNKEN | SS_CENTERIMAGE; break;
    case res::Kind::CentredText: s.style |= SS_CENTER; break;
    case res::Kind::BorderText: s.style |= SS_LEFT | WS_BORDER; break;
    case res::Kind::Button: s.style |= BS_PUSHBUTTON | WS_TABSTOP; break;
    case res::Kind::DefaultButton: s.style |= BS_DEFPUSHBUTTON | WS_TABSTOP; break;
    case res::Kind::PushCheckBox: s.style |= BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP; break;
    case res::Kind::CheckBox: s.style |= BS_AUTOCHECKBOX | WS_TABSTOP; break;
    case res::Kind::DropDownList: s.style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP; break;
    case res::Kind::Edit:
      s.style |= ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;
      if (c.flags & res::kReadOnly) s.style |= ES_READONLY;
      if (c.flags & res::kNumeric) s.style |= ES_NUMBER;
      break;
    case res::Kind::GroupBox: s.style |= BS_GROUPBOX; break;
    case res::Kind::ListBox:
      s.style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_TABSTOP;
      if (c.flags & res::kVScroll) s.style |= WS_VSCROLL;
      break;
  }
  // Low style bits mean different things per class: on an edit the BS_MULTILINE bit is ES_NUMBER,
  // hence the class test.
  if ((c.flags & res::kMultiLine) && ClassOf(c.kind) == kClassButton) s.style |= BS_MULTILINE;
  if (c.kind == res::Kind::Picture) {
    const res::Image* image = res::FindImage(c.image);
    // STM_SETIMAGE needs the static's type to match the image. An unknown image counts as an icon.
    s.style |= image && image->kind == res::ImageKind::Bitmap ? SS_BITMAP : SS_ICON;
  }
  if (!(c.flags & res::kHidden)) s.style |= WS_VISIBLE;
  if (c.flags & res::kDisabled) s.style |= WS_DISABLED;
  return s;
}

int TemplatePointSize(const res::Dialog& d) {
  // Measured as the dialog manager maps units (its own choice of face), on an empty window of the template;
  // once per font and size.
  static std::map<std::pair<std::string, int>, int> measured;
  const auto key = std::make_pair(std::string(d.font), d.pointSize);
  if (const auto it = measured.find(key); it != measured.end()) return it->second;
  int wanted = res::kBaseUnitY;
  if (HDC dc = ::GetDC(nullptr)) {
    wanted = ::MulDiv(res::kBaseUnitY, ::GetDeviceCaps(dc, LOGPIXELSY), 96);
    ::ReleaseDC(nullptr, dc);
  }
  res::Dialog empty = d;
  empty.controls = {};
  int size = d.pointSize;
  for (; size > 1; --size) {
    const std::vector<uint32_t> bytes = BuildDialogTemplate(empty, size);
    ::HWND w = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()),
                                            nullptr, [](::HWND, UINT, ::WPARAM, ::LPARAM) -> INT_PTR { return FALSE; }, 0);
    if (!w) break;
    RECT base {0, 0, 4, 8};
    ::MapDialogRect(w, &base);
    ::DestroyWindow(w);
    if (base.bottom <= wanted) break;
  }
  measured[key] = size;
  return size;
}

std::vector<uint32_t> BuildDialogTemplate(const res::Dialog& d, int pointSize) {
  Writer w;
  const Styles ds = DialogStyles(d);
  w.Word(1);       // dlgVer
  w.Word(0xFFFF);  // signature: extended template
  w.Dword(0);      // helpID
  w.Dword(ds.exStyle);
  w.Dword(ds.style);
  w.Word(static_cast<uint16_t>(d.controls.size()));
  w.Short(0);
  w.Short(0);
  w.Short(d.width);
  w.Short(d.height);
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.Text(d.caption);
  w.Word(static_cast<uint16_t>(pointSize > 0 ? pointSize : d.pointSize));
  w.Word(FW_NORMAL);
  w.Word(static_cast<uint16_t>(SHIFTJIS_CHARSET << 8));  // italic 0, then the character set
  w.Text(d.font);
  for (const res::Control& c : d.controls) {
    const Styles cs = ControlStyles(c);
    w.AlignDword();
    w.Dword(0);  // helpID
    w.Dword(cs.exStyle);
    w.Dword(cs.style);
    w.Short(c.x);
    w.Short(c.y);
    w.Short(c.width);
    w.Short(c.height);
    w.Dword(static_cast<uint32_t>(c.id));  // kStatic is -1, the system's "no identifier"
    w.Word(0xFFFF);
    w.Word(ClassOf(c.kind));
    w.Text(c.kind == res::Kind::Picture ? std::string_view() : c.text);
    w.Word(0);  // no creation data
  }
  return w.Take();
}

}  // namespace ui::win
