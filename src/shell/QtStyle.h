#pragma once

#include <QHash>
#include <QIcon>
#include <QProxyStyle>
#include <QtGlobal>

namespace zorva {

// Qt 6.4's pixmap cache never forgets the name of an icon picture it has
// drawn, and the name holds the picture's identity: icons made anew for every
// file dialog and message box would grow the program by a few kilobytes each
// time, for as long as it runs. Seen on 6.4, the Qt of Debian 12; a newer Qt
// runs without the two mends (this style, and the file dialog's header model
// in QtDialogs.cpp) until QtDialogs_test shows it needs them too.
inline constexpr bool QtKeepsPictureNames = QT_VERSION < QT_VERSION_CHECK(6, 5, 0);

// The platform's own style, with its standard icons made once.
class StandardIconStyle : public QProxyStyle {
  public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

  private:
    // Icons by their kind and the layout direction they were made for.
    mutable QHash<int, QIcon> icons_;
};

} // namespace zorva
