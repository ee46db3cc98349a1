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

// The template's bytes, DWORD-aligned as CreateDialogIndirectParam expects (the vector's storage is).
std::vector<uint32_t> BuildDialogTemplate(const res::Dialog& dialog);

}  // namespace ui::win
