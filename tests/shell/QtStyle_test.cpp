/*
 * Checks StandardIconStyle. Each standard icon it returns must draw pixel for pixel like its base
 * style's own. A menu bar too narrow for its menus must show its extension arrow with that same
 * base picture.
 */
#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QToolButton>
#include <QtTest>

#include "shell/QtStyle.h"

using namespace zorva;

namespace {

QImage drawn(const QIcon& icon, int size, QIcon::Mode mode) {
    // Icons are compared as rendered images at a square size and mode, so the way each icon is
    // stored does not matter.
    return icon.pixmap(QSize(size, size), mode).toImage();
}

} // namespace

class QtStyleTest : public QObject {
    Q_OBJECT
  private slots:
    // Every picture is the platform style's own, in every size and mode.
    void picturesAreThePlatformStyles() {
        StandardIconStyle style;
        QStyle* base = style.baseStyle();
        const QStyle::StandardPixmap pictures[] = {QStyle::SP_ToolBarHorizontalExtensionButton,
                                                   QStyle::SP_MessageBoxQuestion,
                                                   QStyle::SP_FileDialogNewFolder};
        for (QStyle::StandardPixmap picture : pictures) {
            const QIcon ours = style.standardIcon(picture);
            const QIcon theirs = base->standardIcon(picture);
            QVERIFY(!ours.isNull());
            QCOMPARE(ours.availableSizes(), theirs.availableSizes());
            // Each picture is checked at 8, 16 and 32 pixels, in both normal and disabled modes.
            for (int size : {8, 16, 32})
                for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled})
                    QCOMPARE(drawn(ours, size, mode), drawn(theirs, size, mode));
        }
    }

    // A menu bar too narrow for its menus shows the style's overflow arrow.
    void aNarrowMenuBarShowsItsArrow() {
        // setStyle makes the application own the style, so it is created on the heap.
        auto* style = new StandardIconStyle;
        QApplication::setStyle(style);
        QMainWindow window;
        for (int i = 0; i < 8; ++i)
            window.menuBar()->addMenu(QStringLiteral("Menu number %1").arg(i));
        // 120 pixels is too narrow for eight menus, so the menu bar adds its extension button.
        window.resize(120, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* arrow = window.menuBar()->findChild<QToolButton*>();
        QVERIFY(arrow);
        // QTRY because the button is shown only after the layout pass in the event loop.
        QTRY_VERIFY(arrow->isVisible());
        const QImage expected = style->baseStyle()
                                    ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                                    .pixmap(arrow->iconSize())
                                    .toImage();
        QCOMPARE(arrow->icon().pixmap(arrow->iconSize()).toImage(), expected);
    }
};

QTEST_MAIN(QtStyleTest)
#include "QtStyle_test.moc"
