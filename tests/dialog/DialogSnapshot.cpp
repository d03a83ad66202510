// Writes <dir>/main.png (after one poll, with long texts in the edits) and
// <dir>/about.png, to check by eye that no text is clipped.
#include "DialogIds.h"
#include "FakeController.h"
#include "AboutDlg.h"
#include "PirvSampleDlg.h"
#include "framework/WindowsTypes.h"
#include "resources/ResourceIds.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    // The last argument 0 keeps a platform the caller has already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication holds references to these for its whole life, hence static; Qt sees only the
    // program name, not DIR.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    // Comes after QApplication, whose constructor on Unix takes the locale from the environment
    // and could bring in a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    QString dir = QString::fromLocal8Bit(argv[1]);

    FakeController controller;
    controller.positions = FakeController::positionsReply("-99999999", "-1.0e19");
    controller.sensors = "10101010101";
    PirvSampleDlg dialog(controller.stage);
    dialog.Create();
    dialog.SendMessage(framework::WM_TIMER, 1, 0);
    // Filled in after the tick, so that the poll cannot overwrite these long texts.
    dialog.SetDlgItemText(ids::setValueA, "-123456789012.5");
    dialog.SetDlgItemText(ids::setValueB, "1500");
    dialog.SetDlgItemText(ids::sensorReply, "Sensor:0011,0011\r\n");
    windowOf(dialog)->show();
    bool ok = windowOf(dialog)->grab().save(dir + "/main.png");

    // The warning box, as the operator sees it over the dialog.
    QTimer::singleShot(200, [&] {
        // Runs inside the box's own modal loop, as MessageBox below does not return until the box
        // is closed.
        QWidget* box = QApplication::activeModalWidget();
        if (box != nullptr) {
            // The save stands before ok, so an earlier failure does not skip this picture.
            ok = box->grab().save(dir + "/warning.png") && ok;
            box->close();
        }
    });
    // Must come after the timer is armed, since nothing else here closes the box.
    dialog.MessageBox(" Invalid value.", "WARNING", framework::MB_ICONEXCLAMATION);

    AboutDlg about;
    about.Create();
    windowOf(about)->show();
    ok = windowOf(about)->grab().save(dir + "/about.png") && ok;
    return ok ? 0 : 1;
}
