/*
 * Builds the fixed-layout info windows (About, author and configuration file) and the two pictures
 * drawn in code for them. Each constructor places labels and buttons by twip geometry through the
 * shared helpers and ties button clicks to Commands. Each render call then copies the current
 * texts from the program's form data into the widgets, with no check for change. Multi-line texts
 * pass through QtDialogs::displayText, so their carriage returns become line breaks.
 */
#include "shell/QtInfoWindows.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QtMath>

#include "shell/QtDialogs.h"
#include "shell/QtWidgetsUtil.h"

namespace zorva {

namespace {

// A fixed frame with a close box only: no minimise, no maximise.
constexpr Qt::WindowFlags FixedFrame = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// Texts keep their carriage returns; on screen each one starts a new line.
QString lines(const std::string& text) {
    return QtDialogs::displayText(text);
}

// Only the label's text colour is overridden in its own palette; every other role stays as
// inherited.
void paintBlack(QLabel* l) {
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(pal);
}

// The etched separator: a grey line with a white one just below it.
class EtchedLine : public QWidget {
  public:
    EtchedLine(QWidget* parent, int greyWidth, int whiteWidth)
        : QWidget(parent), grey_(greyWidth), white_(whiteWidth) {}

  protected:
    // White is painted first, two rows tall, and grey over its top row, so a grey row lies on a
    // white one; the widths may differ, as in the About window, where the white row is the
    // shorter.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(0, 0, white_, 2, Qt::white);
        p.fillRect(0, 0, grey_, 1, QColor(128, 128, 128));
    }

  private:
    int grey_;
    int white_;
};

// Placed at a twip position but sized to the pixmap's own pixels, so the picture is never scaled.
QLabel* picture(QWidget* parent, const char* name, QPoint twipTopLeft, const QPixmap& pixmap) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setPixmap(pixmap);
    l->setGeometry(QRect(QPoint(twips(twipTopLeft.x()), twips(twipTopLeft.y())), pixmap.size()));
    return l;
}

} // namespace

// A 181 x 55 picture on a transparent ground: the wheel inside the left 55-pixel square, the name
// and its underline from x 66 to the right.
QPixmap aboutPicture() {
    QPixmap pm(181, 55);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);

    // A grinding wheel seen from the side: abrasive rim, lighter face, hub.
    const QPointF c(27.5, 27.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(84, 96, 110));
    p.drawEllipse(c, 25, 25);
    p.setBrush(QColor(150, 162, 176));
    p.drawEllipse(c, 19, 19);
    p.setPen(QPen(QColor(120, 132, 146), 1.5));
    // Eight spokes 45 degrees apart, offset by 22.5 so none is level or upright, each from radius
    // 8 to 18, between the hub (7) and the face edge (19).
    for (int i = 0; i < 8; ++i) {
        const qreal a = qDegreesToRadians(22.5 + 45.0 * i);
        p.drawLine(c + QPointF(8 * qCos(a), 8 * qSin(a)), c + QPointF(18 * qCos(a), 18 * qSin(a)));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 128, 255));
    p.drawEllipse(c, 7, 7);
    p.setBrush(Qt::white);
    p.drawEllipse(c, 2.5, 2.5);

    // Sparks flying off where the wheel meets the work.
    p.setPen(QPen(QColor(255, 150, 0), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF touch(44, 46);
    // Three short strokes from one touch point near the wheel's lower right.
    for (const QPointF& end : {QPointF(58, 50), QPointF(56, 54), QPointF(60, 46)})
        p.drawLine(touch, end);

    // The point size passed here is replaced by a 30-pixel size, so the lettering's height does
    // not follow the screen's resolution.
    QFont f = namedFont("Arial", 1, true);
    f.setPixelSize(30);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(f);
    p.setPen(QColor(0, 64, 160));
    p.drawText(QRect(66, 4, 115, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZORVA"));
    // The underline runs from x 68 to 176, just inside the text box (66 to 181), below its bottom
    // at y 44.
    p.fillRect(QRectF(68, 44, 108, 2), QColor(0, 128, 255));
    return pm;
}

// A 97 x 118 portrait on a light blue ground; the parts are drawn back to front, each over the
// last.
QPixmap authorPicture() {
    QPixmap pm(97, 118);
    pm.fill(QColor(214, 228, 242));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Shoulders in a blue jumper, a neck, then the head.
    p.setBrush(QColor(0, 96, 200));
    // The rectangle reaches y 144, past the bottom edge at 118, so only its rounded top shows as
    // shoulders.
    p.drawRoundedRect(QRectF(10, 84, 77, 60), 30, 30);
    p.setBrush(QColor(232, 190, 152));
    p.drawRect(QRectF(41, 70, 15, 18));
    p.drawEllipse(QPointF(48.5, 50), 21, 25);

    // Hair over the top of the head.
    QPainterPath hair;
    hair.moveTo(27, 52);
    hair.cubicTo(24, 18, 73, 18, 70, 52);
    // The second curve returns to the start along a lower arc, closing a crescent over the
    // forehead.
    hair.cubicTo(66, 36, 50, 30, 27, 52);
    p.setBrush(QColor(92, 60, 36));
    p.drawPath(hair);

    // A friendly face.
    p.setBrush(QColor(50, 40, 40));
    p.drawEllipse(QPointF(40.5, 52), 2.2, 2.6);
    p.drawEllipse(QPointF(56.5, 52), 2.2, 2.6);
    p.setPen(QPen(QColor(150, 70, 60), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree: from 200 through 140 more to 340, the lower part of
    // the ellipse, a smile.
    p.drawArc(QRectF(39, 54, 19, 12), 200 * 16, 140 * 16);

    p.setPen(QColor(128, 128, 128));
    // Half-pixel offsets centre the one-pixel border on the outermost pixel rows and columns.
    p.drawRect(QRectF(0.5, 0.5, 96, 117));
    return pm;
}

// ---------------------------------------------------------------- About

QtAboutWindow::QtAboutWindow(App& app, WindowDispatch dispatch)
    : QtFormWindow(app, std::move(dispatch), Window::frmAbout, Qt::Tool | FixedFrame) {
    setObjectName("frmAbout");
    setFont(namedFont("MS Sans Serif", 8.25));
    setFixedSize(twips(5730), twips(3045));
    move(twips(2340), twips(1935));

    lblTitle_ = makeLabel(this, "lblTitle", {240, 240, 2310, 480});
    lblTitle_->setFont(namedFont("Arial", 15.75, true));
    paintBlack(lblTitle_);
    lblVersion_ = makeLabel(this, "lblVersion", {2640, 360, 1575, 225});
    lblDisclaimer_ = makeLabel(this, "lblDisclaimer", {4560, 360, 975, 255});
    // The substitute sans face runs wider than the original one and wraps the
    // English text onto a fourth line: the label may use the room down to the
    // separator rather than cut it off.
    lblDescription_ = makeLabel(this, "lblDescription", {360, 840, 4365, 810});
    lblDescription_->setWordWrap(true);
    paintBlack(lblDescription_);

    // Widths are taken as differences of converted twips, so they round the same way as the line's
    // geometry.
    auto* line = new EtchedLine(this, twips(5684) - twips(120), twips(5669) - twips(120));
    line->setObjectName("Line1");
    // Two pixels tall, room for the grey row and the white one.
    line->setGeometry(twips(120), twips(1674), twips(5684) - twips(120), 2);

    picture(this, "Image1", {240, 1800}, aboutPicture());

    cmdOK_ = makeButton(this, "cmdOK", {4200, 1920, 1260, 348});
    cmbAutor_ = makeButton(this, "cmbAutor", {4200, 2520, 1260, 348});
    // Enter and Esc belong to the author button alone (keyPressEvent); the
    // default look marks it.
    cmdOK_->setAutoDefault(false);
    // Neither button turns default on focus, so only cmbAutor_ carries the default look.
    cmbAutor_->setAutoDefault(false);
    cmbAutor_->setDefault(true);
    cmbAutor_->setFocus();
    connect(cmdOK_, &QPushButton::clicked, this, [this] { click(Command::aboutOK); });
    connect(cmbAutor_, &QPushButton::clicked, this, [this] { click(Command::aboutAutor); });

    Label1_ = makeLabel(this, "Label1", {240, 2760, 2655, 255});
}

// Every text is set on every call.
void QtAboutWindow::render() {
    const FrmAbout& f = app_.frmAbout();
    setWindowTitle(q(f.caption));
    lblTitle_->setText(q(f.lblTitle));
    lblVersion_->setText(q(f.lblVersion));
    lblDisclaimer_->setText(q(f.lblDisclaimer));
    lblDescription_->setText(lines(f.lblDescription));
    Label1_->setText(q(f.Label1));
    cmdOK_->setText(q(f.cmdOK));
    cmbAutor_->setText(q(f.cmbAutor));
}

void QtAboutWindow::keyPressEvent(QKeyEvent* event) {
    // The author button is both the default and the cancel button.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Return, Enter and Escape all act as a click on the author button; any other key goes to
        // the base class.
        cmbAutor_->click();
        break;
    default:
        QtFormWindow::keyPressEvent(event);
    }
}

// ---------------------------------------------------------------- author

QtAutorWindow::QtAutorWindow(App& app, WindowDispatch dispatch)
    : QtFormWindow(app, std::move(dispatch), Window::frmAutor, Qt::Dialog | FixedFrame) {
    setObjectName("frmAutor");
    setFont(namedFont("MS Sans Serif", 8.25));
    setFixedSize(twips(4395), twips(2745));
    // Centred in the primary screen's free area, using the fixed size set above; without a screen
    // the window keeps its default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    picture(this, "Foto", {2760, 0}, authorPicture());
    Label1_ = makeLabel(this, "Label1", {240, 1080, 2295, 855});
    Label1_->setWordWrap(true);
    Label2_ = makeLabel(this, "Label2", {240, 1920, 3495, 375});
    cmdOK_ = makeButton(this, "cmdOK", {2760, 2280, 1335, 375});
    connect(cmdOK_, &QPushButton::clicked, this, [this] { click(Command::autorOK); });
}

void QtAutorWindow::render() {
    const FrmAutor& f = app_.frmAutor();
    setWindowTitle(q(f.caption));
    Label1_->setText(q(f.Label1));
    Label2_->setText(q(f.Label2));
    cmdOK_->setText(q(f.cmdOK));
}

// ---------------------------------------------------------------- configuration file

QtKonfSouborWindow::QtKonfSouborWindow(App& app, WindowDispatch dispatch)
    : QtFormWindow(app, std::move(dispatch), Window::frmKonfSoubor) {
    setObjectName("frmKonfSoubor");
    // The system picks the position.
    resize(twips(7200), twips(4260));

    // Label1 and Label3 share this face and wrap words.
    const QFont sans = namedFont("MS Sans Serif", 9.75);
    Label1_ = makeLabel(this, "Label1", {240, 120, 6255, 975});
    Label1_->setFont(sans);
    Label1_->setWordWrap(true);
    Label2_ = makeLabel(this, "Label2", {480, 1200, 6015, 975});
    // Label2 is in a fixed-width face and does not wrap.
    Label2_->setFont(namedFont("Courier New", 9.75));
    Label3_ = makeLabel(this, "Label3", {240, 2280, 6375, 1575});
    Label3_->setFont(sans);
    Label3_->setWordWrap(true);
}

// Each label's carriage returns become line breaks on screen.
void QtKonfSouborWindow::render() {
    const FrmKonfSoubor& f = app_.frmKonfSoubor();
    setWindowTitle(q(f.caption));
    Label1_->setText(lines(f.Label1));
    Label2_->setText(lines(f.Label2));
    Label3_->setText(lines(f.Label3));
}

} // namespace zorva
