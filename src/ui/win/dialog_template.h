// A dialog template of src/res as the Win32 dialog manager reads it: an extended template (DLGTEMPLATEEX with
// its items) built in memory, so the resource tables stay the only description of a window.
#pragma once

#include <cstdint>
#include <vector>

#include "res/resources.h"

namespace ui::win {

// Window and extended styles of a template's dialog and of a control kind (without visibility).
struct Styles {
  uint32_t style = 0;
  uint32_t exStyle = 0;
};
Styles DialogStyles(const res::Dialog& dialog);
Styles ControlStyles(const res::Control& control);

// The template's font size in points: the template's own, or, where the system's face for its font is taller
// at that size than the vertical base unit (res::kBaseUnitY at 96 dots per inch), the largest size whose
// height fits it, so that the dialog units map as the resource tables' pixel sizes assume.
int TemplatePointSize(const res::Dialog& dialog);

// The template's bytes, DWORD-aligned as CreateDialogIndirectParam expects (the vector's storage is); the
// font at pointSize (0: the template's own).
std::vector<uint32_t> BuildDialogTemplate(const res::Dialog& dialog, int pointSize = 0);

}  // namespace ui::win
