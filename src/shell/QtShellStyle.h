#pragma once

#include <QProxyStyle>

namespace zorva {

// The platform's own style, except that the menu bar's overflow arrow is read
// only when it is first drawn. QMenuBar asks for the arrow as it is made, and
// reading it loads every image-format plugin Qt has (GIF, ICO, JPEG and the
// JPEG library): milliseconds of start-up and memory for an arrow that shows
// only when the window is too narrow for its menus.
class QtShellStyle : public QProxyStyle {
  public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

} // namespace zorva
