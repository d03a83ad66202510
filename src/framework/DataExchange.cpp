/*
 * Moves text between a dialog's controls and the program's variables, in the direction fixed when
 * the exchange was constructed.
 */
#include "DataExchange.h"

#include "Dialog.h"
#include "EditControl.h"

namespace framework {

void DataExchange::Attach(int id, EditControl& control)
{
    if (!control.IsAttached()) control.Attach(dialog, id);
}

void DataExchange::Text(int id, std::string& value)
{
    // A missing control leaves value untouched rather than emptied.
    if (dialog.GetDlgItem(id) == nullptr) return;
    if (saveAndValidate) value = dialog.GetDlgItemText(id);
    else dialog.SetDlgItemText(id, value.c_str());
}

}  // namespace framework
