/*
 * Paints icon resources from rows of palette characters and hands them out as HICON handles.
 * LoadIconResource searches a shared cache first; on a miss it turns each image of the resource
 * into a pixmap through MakeIconImage and stores the finished icon. Without an application object
 * it returns nullptr.
 */
#include "Icons.h"

#include "QtHandles.h"

#include <QCoreApplication>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <map>

namespace framework::qt {

namespace {

int paletteIndex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Held by the QApplication, so that no pixmap outlives the toolkit.
class IconCache : public QObject {
public:
    using QObject::QObject;
    // Handles are made from the addresses of these icons, and a map's nodes stay put when others
    // are inserted.
    std::map<int, QIcon> icons;
};

IconCache* iconCache()
{
    // Becomes null by itself when the application object deletes the cache.
    static QPointer<IconCache> cache;
    if (cache.isNull() && QCoreApplication::instance() != nullptr) {
        cache = new IconCache(QCoreApplication::instance());
    }
    return cache.data();
}

}  // namespace

QImage MakeIconImage(const IconImage& image)
{
    QImage out(image.width, image.height, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    int rows = std::min<int>(image.height, static_cast<int>(image.rows.size()));
    for (int y = 0; y < rows; ++y) {
        const char* row = image.rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < image.width && row[x] != '\0'; ++x) {
            int index = paletteIndex(row[x]);
            // 'B' gives index 11, drawn opaque; a character outside 0-9 and A-F leaves the pixel
            // transparent.
            if (index >= 0) out.setPixel(x, y, 0xFF000000u | image.palette[index]);
        }
    }
    return out;
}

HICON LoadIconResource(int id)
{
    IconCache* cache = iconCache();
    if (cache == nullptr) return nullptr;
    auto found = cache->icons.find(id);
    if (found != cache->icons.end()) return Handle(&found->second);
    const IconResource* resource = FindIconResource(id);
    if (resource == nullptr) return nullptr;
    QIcon icon;
    for (const IconImage& image : resource->images) icon.addPixmap(QPixmap::fromImage(MakeIconImage(image)));
    return Handle(&cache->icons.emplace(id, icon).first->second);
}

}  // namespace framework::qt
