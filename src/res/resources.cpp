/*
 * Holds dialogs, tray menu, images and string table as compile-time constants and finds entries by
 * id. Control arrays hang from the dialog table as spans, so a caller finds a dialog first and
 * then a control within it. Lookups by id give nullptr, or an empty text, when the id is unknown.
 * Results point into static data, stay valid for the whole run and need no lock.
 */
#include "res/resources.h"

#include <array>

namespace res {

namespace {

// Used by all four dialogs. DluToPixelsX and DluToPixelsY work with fixed base units and do not
// measure this font, so another face or size would not move or resize any control.
constexpr std::string_view kFont = "ＭＳ Ｐゴシック";

// Rows give id, kind, x, y, width, height, text, image, flags and limit; the last three are 0 when
// left out. The version text at x 40 with width 145 starts at (40 * 7 + 2) / 4 = 70 pixels and is
// (145 * 7 + 2) / 4 = 254 wide.
constexpr Control kAbout[] = {
    {kStatic, Kind::Picture, 11, 14, 20, 20, {}, 128},
    {1015, Kind::Text, 40, 18, 145, 10, " orvmon Version "},
    {1, Kind::DefaultButton, 190, 7, 50, 16, "OK"},
};

// 1048 and 1049 occupy the same place with the two line-activity bitmaps. 1049 starts hidden, so
// code that switches the phase must show one and hide the other.
constexpr Control kMain[] = {
    {kStatic, Kind::Picture, 0, 0, 22, 18, {}, 134},
    {1048, Kind::Picture, 22, 0, 11, 18, {}, 129},
    {1049, Kind::Picture, 22, 0, 11, 18, {}, 135, kHidden},
    {kStatic, Kind::Picture, 33, 0, 138, 18, {}, 133},
    {1032, Kind::SunkenText, 6, 18, 50, 12, "ポートクローズ"},
    {1050, Kind::SunkenText, 60, 18, 53, 12, "ＦＡＸ未監視"},
    {1053, Kind::Text, 114, 19, 53, 11, ""},
    {1029, Kind::CentredText, 1, 38, 168, 38, "起動中", 0, kMultiLine},
    {1004, Kind::DefaultButton, 0, 96, 48, 18, "設定"},
    {1056, Kind::Button, 48, 96, 48, 18, "状態確認"},
    {2, Kind::Button, 120, 96, 48, 18, "終了"},
    {1045, Kind::Button, 120, 78, 48, 18, "通信中断"},
    {1067, Kind::PushCheckBox, 96, 90, 24, 11, "COM1"},
    {1068, Kind::PushCheckBox, 96, 102, 24, 11, "COM2"},
    {1061, Kind::Button, 36, 78, 36, 12, "ONLINE", 0, kHidden},
    {1062, Kind::Button, 0, 78, 36, 12, "OFFLINE", 0, kHidden},
    {1066, Kind::PushCheckBox, 96, 78, 24, 12, "LOG", 0, kHidden},
    {1063, Kind::Button, 72, 78, 24, 12, "TIFF", 0, kHidden},
    {1000, Kind::Button, 132, 114, 36, 16, "Button1", 0, kHidden},
    {1026, Kind::BorderText, 0, 115, 132, 9, "MSG1", 0, kHidden},
    {1028, Kind::BorderText, 0, 125, 132, 9, "MSG2", 0, kHidden},
    {1030, Kind::BorderText, 0, 135, 132, 9, "MSG3", 0, kHidden},
    {1005, Kind::BorderText, 0, 145, 132, 9, "MSG4", 0, kHidden},
};

constexpr Control kEventLog[] = {
    {1000, Kind::ListBox, 0, 0, 250, 250, {}, 0, kVScroll},
};

// 1047 to 1050 are the four search animation frames, stacked hidden over the search button. 1001
// spells out flags 0 only to reach its limit of 20. Drop-down heights include the open list, so
// the 111 units of 1042 run past the rows below without covering them while it is closed.
constexpr Control kSettings[] = {
    {1011, Kind::GroupBox, 5, 5, 247, 49, "通信ポート"},
    {kStatic, Kind::Text, 12, 23, 50, 8, "機器ポート"},
    {1064, Kind::Edit, 65, 20, 155, 14, "", 0, kReadOnly},
    {kStatic, Kind::Text, 12, 38, 50, 8, "ＦＡＸポート"},
    {1065, Kind::Edit, 65, 35, 155, 14, "", 0, kReadOnly},
    {1018, Kind::Button, 225, 20, 20, 30, "自動\n検索", 0, kMultiLine},
    {1047, Kind::Picture, 225, 25, 20, 20, {}, 148, kHidden},
    {1048, Kind::Picture, 225, 25, 20, 20, {}, 149, kHidden},
    {1049, Kind::Picture, 225, 25, 20, 20, {}, 150, kHidden},
    {1050, Kind::Picture, 225, 25, 20, 20, {}, 151, kHidden},
    {kStatic, Kind::Text, 12, 62, 50, 8, "市外局番"},
    {1057, Kind::Edit, 65, 60, 30, 12, "", 0, kNumeric},
    {kStatic, Kind::Text, 12, 77, 50, 8, "公衆回線番号"},
    {1002, Kind::Edit, 65, 75, 75, 12, "", 0, kNumeric, 20},
    {kStatic, Kind::Text, 5, 92, 60, 8, "相手ＦＡＸ表示番号"},
    {1001, Kind::Edit, 65, 90, 75, 12, "", 0, 0, 20},
    {kStatic, Kind::Text, 152, 77, 50, 8, "優先送信先"},
    {1038, Kind::DropDownList, 205, 75, 45, 40, ""},
    {kStatic, Kind::Text, 152, 93, 50, 8, "優先受信先"},
    {1039, Kind::DropDownList, 205, 91, 45, 35, ""},
    {1015, Kind::Button, 5, 110, 45, 15, "詳細設定"},
    {1, Kind::DefaultButton, 150, 110, 45, 15, "OK"},
    {2, Kind::Button, 205, 110, 45, 15, "ｷｬﾝｾﾙ"},
    // The detail section (out of view until "詳細設定" slides it in).
    {1008, Kind::GroupBox, 5, 135, 245, 45, "FAX設定"},
    {1012, Kind::Text, 15, 151, 38, 8, "用紙サイズ"},
    {1041, Kind::DropDownList, 55, 149, 80, 70, ""},
    {1013, Kind::Text, 145, 151, 38, 8, "通信速度"},
    {1042, Kind::DropDownList, 185, 149, 55, 111, ""},
    {1046, Kind::CheckBox, 15, 166, 101, 10, "受信エラーの時は通知しない"},
    {1009, Kind::GroupBox, 5, 185, 245, 35, "その他"},
    {1014, Kind::Text, 10, 197, 34, 18, "回線切替\n保持時間", 0, kMultiLine},
    {1021, Kind::DropDownList, 45, 200, 35, 90, ""},
    {1054, Kind::Text, 86, 197, 34, 18, "ダイヤル\n確定時間", 0, kMultiLine},
    {1052, Kind::DropDownList, 122, 200, 35, 95, ""},
    {1055, Kind::Text, 163, 197, 34, 18, "障害時\n外線動作", 0, kMultiLine},
    {1022, Kind::DropDownList, 199, 200, 40, 90, ""},
    // File settings: kept in the template, never shown, no function.
    {kStatic, Kind::GroupBox, 5, 230, 245, 70, "送信ファイル設定", 0, kHidden},
    {1003, Kind::Button, 200, 245, 40, 14, "参照", 0, kHidden},
    {1005, Kind::Button, 200, 270, 40, 14, "初期値", 0, kHidden},
    {kStatic, Kind::GroupBox, 5, 305, 245, 70, "受信ファイル設定", 0, kHidden},
    {1006, Kind::Button, 200, 320, 40, 14, "参照", 0, kHidden},
    {1010, Kind::Button, 200, 345, 40, 14, "初期値", 0, kHidden},
};

// Each span takes its length from its array, so a control added there needs no change here.
// Control ids are unique only within a dialog: 1000 is a button in kMain and the list box in
// kEventLog.
constexpr Dialog kDialogs[] = {
    {kDlgAbout, "orvmonのﾊﾞｰｼﾞｮﾝ情報", 250, 42, kFont, 9, kModalFrame, kAbout},
    {kDlgMain, "Orvane", 171, 155, kFont, 9, kAppWindow | kNoEnterEscape, kMain},
    {kDlgEventLog, "EventLog", 250, 250, kFont, 9, kToolWindow | kSizable, kEventLog},
    {kDlgSettings, "設定", 255, 389, kFont, 9, kModalFrame, kSettings},
};

constexpr MenuItem kTrayMenu[] = {
    {32772, "状態確認"},
    {32771, "設定"},
    {0, {}},
    {32773, "終了"},
};
constexpr Menu kMenus[] = {{kMenuTray, kTrayMenu}};

// Ids have gaps (130 to 132, for example), so entries are found by id and not by position. Sizes
// are those of the drawings, not of the controls: the banner is 240 x 28, while its control of 138
// x 18 units comes to 242 x 29 pixels.
constexpr Image kImages[] = {
    {128, ImageKind::Icon, "ready", 32, 32, "ready: the program runs and shows its routing"},
    {129, ImageKind::Bitmap, "line_a", 18, 28, "line activity, phase A"},
    {133, ImageKind::Bitmap, "banner", 240, 28, "banner"},
    {134, ImageKind::Icon, "logo", 32, 32, "the adapter, top left of the main window"},
    {135, ImageKind::Bitmap, "line_b", 18, 28, "line activity, phase B"},
    {140, ImageKind::Icon, "receive0", 32, 32, "receiving, phase 0"},
    {141, ImageKind::Icon, "receive1", 32, 32, "receiving, phase 1"},
    {142, ImageKind::Icon, "receive2", 32, 32, "receiving, phase 2"},
    {143, ImageKind::Icon, "setup", 32, 32, "setting up"},
    {144, ImageKind::Icon, "disconnected", 32, 32, "disconnected"},
    {145, ImageKind::Icon, "stopped", 32, 32, "reception stopped"},
    {146, ImageKind::Icon, "searching", 32, 32, "searching for the ports"},
    {147, ImageKind::Icon, "received", 32, 32, "a fax has been received"},
    {148, ImageKind::Icon, "search0", 32, 32, "search animation, frame 1"},
    {149, ImageKind::Icon, "search1", 32, 32, "search animation, frame 2"},
    {150, ImageKind::Icon, "search2", 32, 32, "search animation, frame 3"},
    {151, ImageKind::Icon, "search3", 32, 32, "search animation, frame 4"},
    {152, ImageKind::Icon, "receive_start", 32, 32, "a call is being answered"},
    {154, ImageKind::Icon, "receive_other", 32, 32, "receiving, other phase"},
};

}  // namespace

const Dialog* FindDialog(int id) {
  for (const Dialog& d : kDialogs)
    if (d.id == id) return &d;
  return nullptr;
}

// The result points into the static control array, not into the Dialog passed in, so it outlives a
// copy of that Dialog.
const Control* FindControl(const Dialog& dialog, int controlId) {
  // Many labels share kStatic, so a search for it would return whichever comes first.
  if (controlId == kStatic) return nullptr;
  for (const Control& c : dialog.controls)
    if (c.id == controlId) return &c;
  return nullptr;
}

const Menu* FindMenu(int id) {
  for (const Menu& m : kMenus)
    if (m.id == id) return &m;
  return nullptr;
}

std::string_view String(int id) {
  switch (id) {
    // The & marks A as the access key in Win32 menu text.
    case kStrAboutMenu: return "ORVA のﾊﾞｰｼﾞｮﾝ情報(&A)...";
    default: return {};
  }
}

std::span<const Image> Images() { return kImages; }

// Image 0, the default of controls without a picture, is not in the table and gives nullptr.
const Image* FindImage(int id) {
  for (const Image& i : kImages)
    if (i.id == id) return &i;
  return nullptr;
}

}  // namespace res
