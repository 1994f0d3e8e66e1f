#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace zorva {

// The program's picture: a rounded blue square with two white arrows, a
// program going each way along the line. One drawing serves the window icon
// and the icons the desktop shows in its menu.
QIcon zorvaIcon();

// The picture as a square image of size x size pixels.
QImage zorvaIconImage(int size);

// The same picture as an SVG document.
QString zorvaIconSvg();

} // namespace zorva
