#include "shell/QtStyle.h"

#include <QApplication>
#include <QImage>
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
    if (it == icons_.cend())
        it = icons_.insert(key, QProxyStyle::standardIcon(icon, option, widget));
    return *it;
}

QVariant StableHeaderModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const QVariant value = QIdentityProxyModel::headerData(section, orientation, role);
    if (role != Qt::DecorationRole || value.typeId() != QMetaType::QImage) return value;
    // The picture is a blank spacer, the same every time. It lives as long as
    // the program: a pixmap must not outlive the application object.
    static const QPixmap* const spacer = new QPixmap(QPixmap::fromImage(value.value<QImage>()));
    return *spacer;
}

} // namespace zorva
