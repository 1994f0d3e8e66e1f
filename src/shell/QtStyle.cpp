#include "shell/QtStyle.h"

#include <QApplication>
#include <QWidget>

namespace zorva {

QIcon StandardIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                      const QWidget* widget) const {
    // An option may ask for a particular state or size: made each time.
    if (option) return QProxyStyle::standardIcon(icon, option, widget);
    const Qt::LayoutDirection direction =
        widget ? widget->layoutDirection() : QApplication::layoutDirection();
    const int key = int(icon) * 2 + (direction == Qt::RightToLeft ? 1 : 0);
    auto it = icons_.constFind(key);
    if (it != icons_.cend()) return *it;
    return *icons_.insert(key, QProxyStyle::standardIcon(icon, option, widget));
}

} // namespace zorva
