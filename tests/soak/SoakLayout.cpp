// Prints where the operator dialog's controls are, in pixels from the top left
// of its client area, as the dialog itself lays them out from its template: the
// soak clicks and reads the screen by these. Run it on the same display as the
// program, so that both measure the same fonts.
#include "framework/DialogUnits.h"
#include "framework/Resource.h"
#include "framework/qt/QtFont.h"
#include "resources/ResourceIds.h"
#include "resources/Resources.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    framework::ResourceRegistration registration(resources::Module());
    const framework::DialogTemplate* dialog = framework::FindDialogTemplate(ids::mainDialog);
    if (dialog == nullptr) return 1;
    const framework::DialogBaseUnits units = framework::qt::BaseUnitsOf(framework::qt::TemplateFont(*dialog));
    const QRect size = framework::qt::ToQRect(framework::DialogUnitsToPixels(0, 0, dialog->w, dialog->h, units));
    std::printf("dialog %d %d\n", size.width(), size.height());
    for (const framework::ControlTemplate& control : dialog->controls) {
        if (control.id < 0) continue;
        const QRect r =
            framework::qt::ToQRect(framework::DialogUnitsToPixels(control.x, control.y, control.w, control.h, units));
        std::printf("control %d %d %d %d %d %s\n", control.id, r.x(), r.y(), r.width(), r.height(), control.text);
    }
    return 0;
}
