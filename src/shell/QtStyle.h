#pragma once

#include <QHash>
#include <QIcon>
#include <QIdentityProxyModel>
#include <QPixmap>
#include <QProxyStyle>

namespace zorva {

// Qt 6.4's pixmap cache never forgets the name of an icon picture it has
// drawn, and the name holds the picture's identity. A style that made its
// standard icons anew for every file dialog and message box would thus grow
// the program by a few kilobytes each time, for as long as it runs. This
// style, the platform's own in all else, makes each standard icon once.
class StandardIconStyle : public QProxyStyle {
  public:
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override;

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
