// One run of a dialog's data exchange, in one direction: into the controls while
// the dialog initialises, out of them when it ends with OK.
#pragma once

#include <string>

namespace framework {

class Dialog;
class EditControl;

class DataExchange {
public:
    DataExchange(Dialog& dialog, bool saveAndValidate) : dialog(dialog), saveAndValidate(saveAndValidate) {}

    // Attaches control to the edit with id, once: a later run leaves it attached.
    void Attach(int id, EditControl& control);
    // Copies value into control id's text, or its text into value.
    void Text(int id, std::string& value);

    Dialog& dialog;
    const bool saveAndValidate;  // true: out of the controls
};

}  // namespace framework
