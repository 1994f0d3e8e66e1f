/*
 * Builds the main window from named widgets and menus, then keeps them in step with the program's
 * Form1 data. A click or menu choice goes through operatorEvent, which forgets what was drawn, and
 * then dispatch, which runs the event on App. After that, dispatch either closes everything when
 * the program has ended or calls render. render first switches Qt's own texts and redraws the
 * other windows. It then compares Form1 with the copy it drew last and touches only the widgets
 * whose data changed.
 */
#include "shell/QtMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>

#include "shell/QtStyle.h"

namespace zorva {

namespace {

// For menu entries only; widgets get the apply of QtWidgetsUtil.h, which sets visibility and
// enabled state but no caption or check mark.
void apply(QAction* a, const MenuItem& m) {
    a->setText(q(m.caption));
    a->setVisible(m.visible);
    a->setEnabled(m.enabled);
    a->setChecked(m.checked);
}

// The client area asks for its designed size, so the window opens at it.
class ClientArea : public QWidget {
  public:
    using QWidget::QWidget;
    // twips() turns 5280 x 3960 into (5280+7)/15 = 352 by (3960+7)/15 = 264 pixels.
    QSize sizeHint() const override { return {twips(5280), twips(3960)}; }
};

} // namespace

void setupApplication() {
    // QApplication takes over the style object it is given.
    if (QtKeepsPictureNames) QApplication::setStyle(new StandardIconStyle);
    QApplication::setApplicationName(QString::fromLatin1(AppTitle));
    // The windows name an old bitmap sans face; any sans face will do.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans"),
                                QStringLiteral("Sans Serif")});
}

// The dispatch handed to windows_ runs the other windows' events through this window's dispatch,
// so they too end in a redraw or in the program's end.
QtMainWindow::QtMainWindow(App& app, QWidget* parent)
    : QMainWindow(parent), app_(app),
      windows_(app, [this](const std::function<void()>& event) { dispatch(event); }) {
    setObjectName("Form1");
    setWindowIcon(zorvaIcon());
    client_ = new ClientArea(this);
    client_->setObjectName("client");
    // Lets eventFilter lay out the status bar again whenever the client area changes size.
    client_->installEventFilter(this);
    // Children without a font of their own inherit this one.
    client_->setFont(namedFont("MS Sans Serif", 8.25));
    setCentralWidget(client_);

    // Rectangles are left, top, width and height in twips: this one comes to 56, 24, 81 by 33
    // pixels, since each value goes through (t+7)/15.
    auto* r74pc = makeButton(client_, "cmbR74PC", {840, 360, 1212, 492});
    r74pc->setFont(namedFont("MS Sans Serif", 9.75, true));
    auto* pcr74 = makeButton(client_, "cmbPCR74", {840, 1080, 1212, 492});
    pcr74->setFont(namedFont("MS Sans Serif", 9.75, true));
    makeButton(client_, "cmbUlozit", {4080, 1320, 972, 372});
    makeButton(client_, "cmdClear", {4080, 600, 972, 372});
    makeLabel(client_, "lblKomen", {240, 1800, 1095, 255})
        ->setFont(namedFont("Arial", 10.5, false, true));
    makeLabel(client_, "lblKoment", {1320, 1800, 2655, 255})
        ->setFont(namedFont("Arial", 10.5, true));
    makeLabel(client_, "Label2", {360, 2520, 1455, 255});
    makeLabel(client_, "lblPrijimac", {2760, 2520, 1695, 255});
    makeLabel(client_, "lblStav_Pr", {2880, 2880, 135, 255});
    makeLabel(client_, "lblStav_PrOld", {3120, 2880, 135, 255});
    makeLabel(client_, "lblStav_Vy", {3720, 2880, 135, 255});
    makeLabel(client_, "lblStav_VyOld", {3960, 2880, 135, 375});
    makeLabel(client_, "lblPopis", {2760, 3120, 1695, 375});

    progress_ = new QProgressBar(client_);
    progress_->setObjectName("ProgressBar");
    progress_->setGeometry(fromTwips(240, 2160, 4695, 255));
    progress_->setRange(0, ProgressMax);
    progress_->setTextVisible(false);

    // A child of the client area rather than QMainWindow's own status bar, so nothing places it
    // but layoutStatusBar.
    statusBar_ = new QStatusBar(client_);
    statusBar_->setObjectName("StatusBar");
    statusBar_->setSizeGripEnabled(false);
    statusText_ = new QLabel(statusBar_);
    statusText_->setObjectName("StatusText");
    statusText_->setTextFormat(Qt::PlainText);
    // Stretch 1 lets the label take the bar's whole width.
    statusBar_->addWidget(statusText_, 1);

    connect(r74pc, &QPushButton::clicked, this,
            [this] { operatorEvent([this] { app_.click(Command::cmbR74PC); }); });
    connect(pcr74, &QPushButton::clicked, this,
            [this] { operatorEvent([this] { app_.click(Command::cmbPCR74); }); });
    // cmbUlozit is looked up again by its object name, because makeButton's pointer was not kept.
    connect(findChild<QPushButton*>("cmbUlozit"), &QPushButton::clicked, this,
            [this] { operatorEvent([this] { app_.click(Command::cmbUlozit); }); });

    // Order matters. findViews needs the widgets and actions made above, and adjustSize uses
    // ClientArea's size hint. layoutStatusBar needs the client's size, and render, with drawn_
    // still empty, draws everything once.
    buildMenu();
    findViews();
    adjustSize();
    layoutStatusBar();
    render();
}

// Adds the entry and files it under its name in actions_, where findViews and menuAction() find
// it. An entry with no command triggers nothing, but render still sets its text and state from
// Form1.
QAction* QtMainWindow::action(QMenu* menu, const char* name, std::optional<Command> command) {
    QAction* a = menu->addAction(QString());
    a->setObjectName(name);
    actions_[QString::fromLatin1(name)] = a;
    if (command) {
        connect(a, &QAction::triggered, this,
                [this, c = *command] { operatorEvent([this, c] { app_.click(c); }); });
    }
    return a;
}

void QtMainWindow::buildMenu() {
    // The menu and its menuAction share the name; the menu is filed in menus_ for findViews and
    // menu().
    auto submenu = [this](QWidget* parentMenu, const char* name) {
        auto* m = new QMenu(parentMenu);
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        menus_[QString::fromLatin1(name)] = m;
        return m;
    };
    QMenu* file = submenu(menuBar(), "mnuFile");
    menuBar()->addMenu(file);
    action(file, "mnuSave", std::nullopt); // disabled for good
    action(file, "mnuExit", Command::mnuExit);

    QMenu* konfig = submenu(menuBar(), "mnuKonfig");
    menuBar()->addMenu(konfig);
    action(konfig, "mnuCom", Command::mnuCom);
    QMenu* jaz = submenu(konfig, "mnuJaz");
    konfig->addMenu(jaz);
    for (auto [name, command] :
         {std::pair{"mnuCes", Command::mnuCes}, std::pair{"mnuAng", Command::mnuAng},
          std::pair{"mnuNem", Command::mnuNem}}) {
        // Only the language entries can carry a check mark; render sets it from Form1.
        action(jaz, name, command)->setCheckable(true);
    }
    action(konfig, "mnuUlKonfig", Command::mnuUlKonfig);
    action(konfig, "mnuDiagn", Command::mnuDiagn);

    QMenu* help = submenu(menuBar(), "mnuHelp");
    menuBar()->addMenu(help);
    action(help, "mnuConfFile", Command::mnuConfFile);
    action(help, "mnuUpgrade", std::nullopt); // disabled for good
    action(help, "mnuAbout", Command::mnuAbout);
    action(help, "mnuHelpObsah", std::nullopt); // hidden for good
}

void QtMainWindow::findViews() {
    // Pairs each name with the Form1 member it shows. at() throws std::out_of_range for a name
    // buildMenu did not file, so these lists must match it.
    const std::pair<const char*, Control Form1::*> controls[] = {
        {"cmbR74PC", &Form1::cmbR74PC},     {"cmbPCR74", &Form1::cmbPCR74},
        {"cmbUlozit", &Form1::cmbUlozit},   {"cmdClear", &Form1::cmdClear},
        {"lblKomen", &Form1::lblKomen},     {"lblKoment", &Form1::lblKoment},
        {"Label2", &Form1::Label2},         {"lblPrijimac", &Form1::lblPrijimac},
        {"lblStav_Pr", &Form1::lblStav_Pr}, {"lblStav_PrOld", &Form1::lblStav_PrOld},
        {"lblStav_Vy", &Form1::lblStav_Vy}, {"lblStav_VyOld", &Form1::lblStav_VyOld},
        {"lblPopis", &Form1::lblPopis},
    };
    for (const auto& [name, data] : controls)
        controls_.push_back({control(QString::fromLatin1(name)), data});
    const std::pair<const char*, MenuItem Form1::*> items[] = {
        {"mnuSave", &Form1::mnuSave},         {"mnuExit", &Form1::mnuExit},
        {"mnuCom", &Form1::mnuCom},           {"mnuCes", &Form1::mnuCes},
        {"mnuAng", &Form1::mnuAng},           {"mnuNem", &Form1::mnuNem},
        {"mnuUlKonfig", &Form1::mnuUlKonfig}, {"mnuDiagn", &Form1::mnuDiagn},
        {"mnuConfFile", &Form1::mnuConfFile}, {"mnuUpgrade", &Form1::mnuUpgrade},
        {"mnuAbout", &Form1::mnuAbout},       {"mnuHelpObsah", &Form1::mnuHelpObsah},
    };
    for (const auto& [name, data] : items)
        items_.push_back({actions_.at(QString::fromLatin1(name)), data});
    const std::pair<const char*, MenuItem Form1::*> menus[] = {{"mnuFile", &Form1::mnuFile},
                                                               {"mnuKonfig", &Form1::mnuKonfig},
                                                               {"mnuJaz", &Form1::mnuJaz},
                                                               {"mnuHelp", &Form1::mnuHelp}};
    for (const auto& [name, data] : menus)
        menuViews_.push_back({menus_.at(QString::fromLatin1(name)), data});
}

void QtMainWindow::render() {
    // Qt's own texts first, so that a box opened after this speaks the language.
    language_.follow(app_.texts().Jazyk);
    windows_.render();
    const Form1& f = app_.form1();
    // Most events change nothing on screen, or one label: draw only that.
    if (drawn_ && *drawn_ == f) return;
    // True for every member while drawn_ is empty; otherwise it compares one member of the old and
    // new Form1 through its member pointer.
    const auto changed = [&](const auto Form1::*data) {
        return !drawn_ || (*drawn_).*data != f.*data;
    };

    if (changed(&Form1::caption)) setWindowTitle(q(f.caption));
    for (const auto& [w, data] : controls_) {
        if (!changed(data)) continue;
        const Control& c = f.*data;
        // A control is a button or a label; the caption goes to whichever cast succeeds, then
        // visibility and enabled state follow.
        if (auto* b = qobject_cast<QPushButton*>(w)) b->setText(q(c.caption));
        if (auto* l = qobject_cast<QLabel*>(w)) l->setText(q(c.caption));
        apply(w, c);
    }
    // The same clamp shows negative counts as an empty bar.
    if (changed(&Form1::ProgressBar)) {
        // Counts above the bar's range show as a full bar.
        progress_->setValue(std::clamp(f.ProgressBar.value, 0, ProgressMax));
        apply(progress_, f.ProgressBar);
    }
    if (changed(&Form1::statusText)) statusText_->setText(q(f.statusText));
    for (const auto& [a, data] : items_)
        if (changed(data)) apply(a, f.*data);
    for (const auto& [menu, data] : menuViews_) {
        if (!changed(data)) continue;
        const MenuItem& m = f.*data;
        // A menu's visibility and enabled state live on its menuAction, which is the entry its
        // parent shows; a menu's check mark is not used.
        menu->setTitle(q(m.caption));
        menu->menuAction()->setVisible(m.visible);
        menu->menuAction()->setEnabled(m.enabled);
    }
    // The whole copy is kept, so the next render can return at once when nothing changed.
    drawn_ = f;
}

void QtMainWindow::operatorEvent(const std::function<void()>& event) {
    // Qt has already changed what the operator touched (a menu entry's check
    // mark, for one): draw everything again from the program's data.
    drawn_.reset();
    dispatch(event);
}

// Used as well for the other windows' events, through the lambda given to windows_ in the
// constructor.
void QtMainWindow::dispatch(const std::function<void()>& event) {
    event();
    if (app_.ended()) {
        // Ending stops everything at once: no question, no further events.
        QApplication::closeAllWindows();
        emit programEnded();
        return;
    }
    render();
}

// The program hears of the close first, unless it has ended already; the close is never refused,
// and the other windows close with this one.
void QtMainWindow::closeEvent(QCloseEvent* event) {
    if (!app_.ended()) app_.closeMainWindow();
    event->accept();
    QApplication::closeAllWindows();
    emit programEnded();
}

void QtMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The menu bar's height is known only once the window is up: open with the
    // client area at its designed size.
    if (!sized_) {
        sized_ = true;
        // If the menu bar took 24 pixels and left the client at 352 x 240, the window grows by 24
        // and the client comes to 352 x 264. sized_ keeps a later show from undoing the operator's
        // own size.
        resize(size() + (client_->sizeHint() - client_->size()));
    }
}

bool QtMainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Returns the base's answer, so the resize still reaches the client area.
    if (watched == client_ && event->type() == QEvent::Resize) layoutStatusBar();
    return QMainWindow::eventFilter(watched, event);
}

void QtMainWindow::layoutStatusBar() {
    // The status bar alone follows the window: along the bottom, full width.
    const int height = twips(375);
    // twips(375) is (375+7)/15 = 25 pixels, so the bar covers the client's bottom 25 rows.
    statusBar_->setGeometry(0, client_->height() - height, client_->width(), height);
}

} // namespace zorva
