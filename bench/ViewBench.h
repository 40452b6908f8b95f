// What the view benchmarks share: a timed piece of work, the median of the
// runs, whether a widget drew anything, a page drawn as the screen would
// show it, and the desktop's icon of a listing item's kind (one per kind)
// for the Qt views they compare with.
#pragma once

#include <QIcon>
#include <QImage>
#include <QMimeDatabase>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

inline double Milliseconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

inline bool Drawn(QWidget* widget) {
    QImage image = widget->grab().toImage();
    QRgb first = image.pixel(2, 2);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

inline void Draw(QWidget* widget) {
    QPixmap page = widget->grab();
    (void)page;
}

class KindIcons {
public:
    const QIcon& Of(const std::string& name, bool folder) {
        std::string ext = folder ? "/" : name.substr(std::min(name.rfind('.'), name.size()));
        auto icon = icons.find(ext);
        if (icon == icons.end()) {
            QMimeType type =
                folder ? mimes.mimeTypeForName("inode/directory")
                       : mimes.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
            icon =
                icons
                    .emplace(ext, QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName())))
                    .first;
        }
        return icon->second;
    }

private:
    QMimeDatabase mimes;
    std::map<std::string, QIcon> icons;
};

} // namespace bench
