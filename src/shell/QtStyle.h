#pragma once

#include <QHash>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QPixmap>
#include <QProxyStyle>

namespace zorva {

// The platform's own style, with its standard icons made once.
// - Qt 6.4's pixmap cache never forgets the name of an icon picture it has
//   drawn, and the name holds the picture's identity. Icons made anew for
//   every file dialog and message box would grow the program by a few
//   kilobytes each time, for as long as it runs.
// - The menu bar's overflow arrow is read only when first drawn. QMenuBar asks
//   for it as it is made, and reading it loads every image-format plugin Qt
//   has (GIF, ICO, JPEG and the JPEG library): milliseconds of start-up and
//   memory for an arrow that shows only when the window is too narrow.
class StandardIconStyle : public QProxyStyle {
  public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;

  private:
    // Icons by their kind and the layout direction they were made for.
    mutable QHash<int, QIcon> icons_;
};

// The same trouble in the file dialog's column headers: Qt's file model hands
// out a new blank picture for the name column at every repaint. The views see
// the model through this proxy, which hands out one picture for all.
class StableHeaderModel : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
};

} // namespace zorva
