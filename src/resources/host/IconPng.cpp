// Writes the images of icon 128 as <dir>/<w>x<h>/pirvsample.png.
#include "framework/qt/QtHandles.h"
#include "resources/ResourceIds.h"
#include "resources/Resources.h"

#include <QDir>
#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argc > 0 ? argv[0] : "pirvsample-icon-png");
        // Status 2 means wrong usage, 1 a missing icon or a failed write.
        return 2;
    }
    framework::ResourceRegistration registration(resources::Module());
    const framework::IconResource* icon = framework::FindIconResource(ids::mainIcon);
    if (icon == nullptr) return 1;
    for (const framework::IconImage& image : icon->images) {
        // With DIR "out", the 32-pixel image goes to out/32x32/pirvsample.png.
        QString dir = QString("%1/%2x%3").arg(QString::fromLocal8Bit(argv[1])).arg(image.width).arg(image.height);
        // The directory must exist before the save; mkpath also succeeds when it already does, so
        // a repeated run works. The first failure stops the run and leaves earlier images in
        // place.
        if (!QDir().mkpath(dir) || !framework::qt::MakeIconImage(image).save(dir + "/pirvsample.png", "PNG")) {
            std::fprintf(stderr, "cannot write %s/pirvsample.png\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
