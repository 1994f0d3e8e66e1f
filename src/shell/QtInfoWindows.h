#pragma once

#include <QLabel>
#include <QPushButton>

#include "shell/QtWindows.h"

namespace zorva {

// The About window: title, version, description, disclaimer and the way to
// the author window. Enter and Esc both open the author window.
class QtAboutWindow : public QtFormWindow {
    Q_OBJECT
  public:
    QtAboutWindow(App& app, WindowDispatch dispatch);

    void render() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QLabel* lblTitle_ = nullptr;
    QLabel* lblVersion_ = nullptr;
    QLabel* lblDisclaimer_ = nullptr;
    QLabel* lblDescription_ = nullptr;
    QLabel* Label1_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
    QPushButton* cmbAutor_ = nullptr;
};

// The author window: a portrait, a line of text and a web address.
class QtAutorWindow : public QtFormWindow {
    Q_OBJECT
  public:
    QtAutorWindow(App& app, WindowDispatch dispatch);

    void render() override;

  private:
    QLabel* Label1_ = nullptr;
    QLabel* Label2_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
};

// The window that explains the configuration file and shows a sample of it.
class QtKonfSouborWindow : public QtFormWindow {
    Q_OBJECT
  public:
    QtKonfSouborWindow(App& app, WindowDispatch dispatch);

    void render() override;

  private:
    QLabel* Label1_ = nullptr;
    QLabel* Label2_ = nullptr;
    QLabel* Label3_ = nullptr;
};

// The two pictures, drawn rather than shipped: the About window's 181 x 55
// emblem and the author window's 97 x 118 portrait.
QPixmap aboutPicture();
QPixmap authorPicture();

} // namespace zorva
