// The program's resources as data: dialog templates in dialog units, the tray menu, the string table and the
// list of icons and bitmaps. Every user-interface backend (headless, Qt, Win32) builds its windows from these
// tables, so a control's place, kind and first text are written down once.
#pragma once

#include <span>
#include <string_view>

namespace res {

enum class Kind {
  Picture,       // icon or bitmap (image)
  Text,          // static text, left aligned
  SunkenText,    // static text, centred, sunken edge
  CentredText,   // static text, centred, may wrap over several lines
  BorderText,    // static text with a thin border
  Button,
  DefaultButton,
  PushCheckBox,  // check box drawn as a button that stays pressed
  CheckBox,
  DropDownList,  // height includes the dropped-down list
  Edit,
  GroupBox,
  ListBox,
};

// Control flags.
inline constexpr unsigned kHidden = 0x1;    // created without the visible style
inline constexpr unsigned kReadOnly = 0x2;  // edits
inline constexpr unsigned kNumeric = 0x4;   // edits: digits only
inline constexpr unsigned kMultiLine = 0x8; // buttons and texts whose label breaks at '\n'
inline constexpr unsigned kVScroll = 0x10;  // list boxes
inline constexpr unsigned kDisabled = 0x20;

// Controls without an identifier of their own (labels, fixed pictures).
inline constexpr int kStatic = -1;

struct Control {
  int id;
  Kind kind;
  int x, y, width, height;  // dialog units
  std::string_view text;    // UTF-8; for pictures empty
  int image = 0;            // pictures: icon or bitmap id
  unsigned flags = 0;
  int limit = 0;            // edits: most characters accepted, 0 = no limit
};

// Dialog styles.
inline constexpr unsigned kAppWindow = 0x1;   // own task-bar button, system menu, minimise box
inline constexpr unsigned kToolWindow = 0x2;  // small caption, no task-bar button
inline constexpr unsigned kSizable = 0x4;
inline constexpr unsigned kModalFrame = 0x8;
inline constexpr unsigned kNoEnterEscape = 0x10;  // Enter and Escape do nothing (no OK, no cancel)

struct Dialog {
  int id;
  std::string_view caption;
  int width, height;  // dialog units
  std::string_view font;
  int pointSize;
  unsigned style;
  std::span<const Control> controls;
};

inline constexpr int kDlgAbout = 100;
inline constexpr int kDlgMain = 102;
inline constexpr int kDlgEventLog = 136;
inline constexpr int kDlgSettings = 137;

// Dialog units to pixels as Windows computes them (x * base width / 4, y * base height / 8, rounded), with
// the base units of the program's font fixed rather than measured: 7 x 12, the units of the template's 9-point
// font on Windows, give the documented pixel sizes (a 171-unit-wide window 304 pixels wide with its frame; the
// settings' buttons inside its 200-pixel upper part, its details inside the slide's 340). The Win32 backend
// picks the template font size whose height is kBaseUnitY where the system's face for it is taller.
inline constexpr int kBaseUnitX = 7;
inline constexpr int kBaseUnitY = 12;
// The frame a dialog with a caption adds around its client area (both sides together; caption included).
inline constexpr int kFrameWidth = 6;
inline constexpr int kFrameHeight = 25;
constexpr int DluToPixelsX(int x) { return (x * kBaseUnitX + 2) / 4; }
constexpr int DluToPixelsY(int y) { return (y * kBaseUnitY + 4) / 8; }

// nullptr for an unknown template.
const Dialog* FindDialog(int id);
const Control* FindControl(const Dialog& dialog, int controlId);

// Pop-up menus: command 0 is a separator.
struct MenuItem {
  int command;
  std::string_view text;
};
struct Menu {
  int id;
  std::span<const MenuItem> items;
};
inline constexpr int kMenuTray = 148;
const Menu* FindMenu(int id);

// The string table; empty for an unknown id.
inline constexpr int kStrAboutMenu = 101;
std::string_view String(int id);

// Icons and bitmaps, drawn from the SVG sources of src/res/icons (rendered at build time).
enum class ImageKind { Icon, Bitmap };
struct Image {
  int id;
  ImageKind kind;
  std::string_view name;  // file stem of the SVG source and of the rendered files
  int width, height;      // natural size in pixels (icons: the small size)
  std::string_view meaning;
};
std::span<const Image> Images();
const Image* FindImage(int id);

}  // namespace res
