#pragma once

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

#include <string>

#include "forms/Form1.h"

namespace zorva {

// Helpers every window of the shell shares: twip geometry, named fonts and
// drawing a control from its data.

// One twip is 1/1440 inch; at 96 dots per inch 15 twips make a pixel.
constexpr int twips(int t) {
    return (t + 7) / 15;
}

inline QRect fromTwips(int left, int top, int width, int height) {
    return {twips(left), twips(top), twips(width), twips(height)};
}

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Fonts the windows name, in the point sizes they name. "MS Sans Serif" is
// mapped to a sans face by setupApplication(); Arial and Courier New map to
// metric twins through fontconfig.
inline QFont namedFont(const char* family, double points, bool bold = false, bool italic = false) {
    QFont f(QString::fromLatin1(family));
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

inline void apply(QWidget* w, const Control& c) {
    w->setVisible(c.visible);
    w->setEnabled(c.enabled);
}

// A push button at its twip rectangle.
inline QPushButton* makeButton(QWidget* parent, const char* name, QRect twipRect) {
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(fromTwips(twipRect.x(), twipRect.y(), twipRect.width(), twipRect.height()));
    return b;
}

// A label at its twip rectangle. Texts can carry bytes from the line or the
// configuration file, so never rich text.
inline QLabel* makeLabel(QWidget* parent, const char* name, QRect twipRect) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(fromTwips(twipRect.x(), twipRect.y(), twipRect.width(), twipRect.height()));
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return l;
}

} // namespace zorva
