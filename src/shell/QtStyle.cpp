#include "shell/QtStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

namespace zorva {

namespace {

// An icon made by a function the first time it is drawn or measured. Copies
// share what was made, so that it is made once.
class DeferredIcon : public QIconEngine {
  public:
    explicit DeferredIcon(std::function<QIcon()> make)
        : made_(std::make_shared<Made>(Made{std::move(make), {}, false})) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    // Asked before anything is drawn; the style's own pictures are never
    // missing, so the answer needs no reading.
    bool isNull() override { return false; }
    QIconEngine* clone() const override { return new DeferredIcon(*this); }

  private:
    struct Made {
        std::function<QIcon()> make;
        QIcon icon;
        bool done;
    };
    QIcon& icon() {
        if (!made_->done) {
            made_->icon = made_->make();
            made_->done = true;
        }
        return made_->icon;
    }
    std::shared_ptr<Made> made_;
};

} // namespace

QIcon StandardIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                      const QWidget* widget) const {
    // An option may ask for a particular state or size: made each time.
    if (option) return QProxyStyle::standardIcon(icon, option, widget);
    const Qt::LayoutDirection direction =
        widget ? widget->layoutDirection() : QApplication::layoutDirection();
    const int key = int(icon) * 2 + (direction == Qt::RightToLeft ? 1 : 0);
    auto it = icons_.constFind(key);
    if (it != icons_.cend()) return *it;
    if (icon == SP_ToolBarHorizontalExtensionButton) {
        // The widget may be gone by the time the arrow is drawn, and so may
        // this style, replaced by another; the arrow needs none of them.
        QPointer<QStyle> base = baseStyle();
        return *icons_.insert(key, QIcon(new DeferredIcon([base, icon] {
                                  return base ? base->standardIcon(icon) : QIcon();
                              })));
    }
    return *icons_.insert(key, QProxyStyle::standardIcon(icon, option, widget));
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
