#include "shell/QtShellStyle.h"

#include <QIconEngine>
#include <QPointer>

#include <functional>
#include <utility>

namespace zorva {

namespace {

// An icon made by a function the first time it is drawn or measured.
class DeferredIcon : public QIconEngine {
  public:
    explicit DeferredIcon(std::function<QIcon()> make) : make_(std::move(make)) {}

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
    QIcon& icon() {
        if (!made_) {
            icon_ = make_();
            made_ = true;
        }
        return icon_;
    }

    std::function<QIcon()> make_;
    QIcon icon_;
    bool made_ = false;
};

} // namespace

QIcon QtShellStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                 const QWidget* widget) const {
    if (icon != SP_ToolBarHorizontalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    // The option and the widget may be gone by the time the arrow is drawn,
    // and so may this style, replaced by another; the arrow needs none of them.
    QPointer<QStyle> base = baseStyle();
    return QIcon(new DeferredIcon(
        [base, icon] { return base ? base->standardIcon(icon, nullptr, nullptr) : QIcon(); }));
}

} // namespace zorva
