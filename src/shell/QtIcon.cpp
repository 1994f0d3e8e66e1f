/*
 * Draws the program icon from one set of constants in 32-unit design coordinates. It is drawn
 * either with QPainter onto an image scaled to any size, or written as SVG text with the same
 * coordinates, so both outputs match.
 */
#include "shell/QtIcon.h"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QRectF>

namespace zorva {

namespace {

// The picture in its 32-unit design, shared by the painter and the SVG so that
// the two cannot drift apart.
constexpr qreal Design = 32;
const QRectF Square(1, 1, 30, 30);
constexpr qreal Corner = 6;
const QColor Blue(0, 128, 255);
constexpr qreal Stroke = 3;
const QLineF Arrows[] = {
    // To the right: shaft and head.
    {7, 11, 24, 11},
    {19, 6, 24, 11},
    // To the left.
    {25, 21, 8, 21},
    {13, 26, 8, 21},
};

} // namespace

QImage zorvaIconImage(int size) {
    // The image starts fully transparent, so the rounded corners stay see-through.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps design units onto pixels: for size 64 each unit is 2 pixels, so the square spans 2 to
    // 62 and strokes are 6 wide.
    p.scale(size / Design, size / Design);
    p.setBrush(Blue);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(Square, Corner, Corner);
    p.setPen(QPen(Qt::white, Stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const QLineF& line : Arrows)
        p.drawLine(line);
    return image;
}

QIcon zorvaIcon() {
    return QIcon(QPixmap::fromImage(zorvaIconImage(32)));
}

QString zorvaIconSvg() {
    auto n = [](qreal v) { return QString::number(v); };
    QString path;
    // Each arrow line becomes a move-and-line pair, e.g. M7 11L24 11, all joined into one path.
    for (const QLineF& line : Arrows)
        path += QStringLiteral("M%1 %2L%3 %4")
                    .arg(n(line.x1()), n(line.y1()), n(line.x2()), n(line.y2()));
    // %1 serves for width, height and both viewBox sizes, so one Design value fills all four.
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%1\" "
               "viewBox=\"0 0 %1 %1\">\n"
               "  <rect x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" rx=\"%6\" fill=\"%7\"/>\n"
               "  <path d=\"%8\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"%9\" "
               "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
               "</svg>\n")
        .arg(n(Design), n(Square.x()), n(Square.y()), n(Square.width()), n(Square.height()),
             n(Corner), Blue.name(), path, n(Stroke));
}

} // namespace zorva
