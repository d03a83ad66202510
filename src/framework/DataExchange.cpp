#include "DataExchange.h"

#include "AnsiText.h"
#include "Dialog.h"
#include "DialogBuilder.h"
#include "EditControl.h"

namespace framework {

void DataExchange::Attach(int id, EditControl& control)
{
    if (!control.IsAttached()) control.Attach(dialog, id);
}

void DataExchange::Text(int id, std::string& value)
{
    QWidget* control = dialog.GetDlgItem(id);
    if (control == nullptr) return;
    if (saveAndValidate) value = ToAnsi(ControlText(control)).toStdString();
    else SetControlText(control, FromAnsi(value.c_str()));
}

}  // namespace framework
