// A dialog template in the layout the system's dialog manager reads from memory:
// DLGTEMPLATEEX and DLGITEMTEMPLATEEX for an extended template, DLGTEMPLATE and
// DLGITEMTEMPLATE otherwise, texts in UTF-16, every item on a 32-bit boundary.
#pragma once

#include "framework/DialogTemplate.h"

#include <cstdint>
#include <vector>

namespace framework::win {

// The words of the template, the first on a 32-bit boundary as the vector
// allocates it. Texts are taken as Latin-1, as the program's 8-bit texts are.
std::vector<std::uint16_t> TemplateBytes(const DialogTemplate& dialogTemplate);

// A control's style as the template gives it to the dialog manager: the table's,
// a one-line label kept from wrapping.
std::uint32_t ItemStyle(const ControlTemplate& item);

}  // namespace framework::win
