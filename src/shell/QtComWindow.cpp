/*
 * Builds the port settings window from twip geometry and keeps it in step with the program's
 * FrmCom. Each frame of radio buttons is recorded in groups_ with its OptionGroup id, so render
 * can pair frames and buttons with the program's captions and values by position. A click only
 * goes to the core as clickOption(group, index). A button's checked state is set only by render,
 * from the program's data.
 */
#include "shell/QtComWindow.h"

#include <QSignalBlocker>

#include <span>

#include "shell/QtWidgetsUtil.h"

namespace zorva {

namespace {

const std::string& frameCaption(const FrmCom& f, OptionGroup group) {
    switch (group) {
    case OptionGroup::optCom:
        return f.Frame1;
    case OptionGroup::optSpeed:
        return f.Frame2;
    case OptionGroup::optPar:
        return f.Frame3;
    }
    // Reached only for a value outside the three groups; the port frame's caption is used then.
    return f.Frame1;
}

} // namespace

QtComWindow::QtComWindow(App& app, WindowDispatch dispatch)
    : QtFormWindow(app, std::move(dispatch), Window::frmCOM) {
    setObjectName("frmCOM");
    setFont(namedFont("MS Sans Serif", 8.25));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0, 128, 255));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(twips(4365), twips(3015));
    move(twips(4335), twips(3330));

    // Created first, so it comes first in the order of focus.
    cmbZpet_ = makeButton(this, "cmbZpet", {3120, 2160, 852, 372});
    connect(cmbZpet_, &QPushButton::clicked, this, [this] { click(Command::cmbZpet); });

    // Frames are added in this order and render walks groups_ in it; count fixes the buttons per
    // frame: 4, 4 and 3.
    addGroup(OptionGroup::optCom, "Frame1", "optCom", {120, 240, 1335, 1935}, 4);
    addGroup(OptionGroup::optSpeed, "Frame2", "optSpeed", {1560, 240, 1335, 1935}, 4);
    addGroup(OptionGroup::optPar, "Frame3", "optPar", {3000, 240, 1215, 1455}, 3);

    lblSet_ = makeLabel(this, "lblSet", {120, 2400, 2175, 255});
    lblSet_->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblSet_->setLineWidth(1);
    lblSet_->setAlignment(Qt::AlignCenter);
    lblSet_->setFont(namedFont("Arial", 10.5, true));
}

void QtComWindow::addGroup(OptionGroup id, const char* frameName, const char* optionName, QRect r,
                           int count) {
    auto* frame = new QGroupBox(this);
    frame->setObjectName(QString::fromLatin1(frameName));
    frame->setGeometry(fromTwips(r.x(), r.y(), r.width(), r.height()));
    Group group{id, frame, {}};
    for (int i = 0; i < count; ++i) {
        auto* option = new QRadioButton(frame);
        option->setObjectName(QString::fromLatin1(optionName) + QString::number(i));
        // Buttons stack 360 twips apart from 360 down, inset 120 on each side: in the 1335-wide
        // frame the fourth (i = 3) sits at 1440 and is 1095 wide.
        option->setGeometry(fromTwips(120, 360 + 360 * i, r.width() - 240, 255));
        // The program decides which option is selected, and may select none.
        option->setAutoExclusive(false);
        // clicked, not toggled: only the operator's click is an event; the
        // redraw setting a selection is not.
        connect(option, &QRadioButton::clicked, this, [this, id, i] {
            touched();
            // The captured id and index tell the core which option was clicked; the core runs
            // through dispatch_, not inside the click handler.
            dispatch_([this, id, i] { app_.clickOption(id, i); });
        });
        group.options.push_back(option);
    }
    groups_.push_back(std::move(group));
}

void QtComWindow::render() {
    const FrmCom& f = app_.frmCom();
    // Returns without touching any widget when mustDraw, given drawn_ and the form, reports
    // nothing to draw.
    if (!mustDraw(drawn_, f)) return;
    setWindowTitle(q(f.caption));
    for (const Group& group : groups_) {
        group.frame->setTitle(q(frameCaption(f, group.id)));
        const std::span<const Control> data = options(f, group.id);
        // Stops at the shorter of buttons and data, so buttons without a data entry keep their old
        // text and state.
        for (std::size_t i = 0; i < group.options.size() && i < data.size(); ++i) {
            QRadioButton* option = group.options[i];
            option->setText(q(data[i].caption));
            apply(option, data[i]);
            // Signals stay blocked while the check state is set from data, so the program's own
            // redraw emits nothing.
            const QSignalBlocker quiet(option);
            option->setChecked(data[i].value != 0);
        }
    }
    cmbZpet_->setText(q(f.cmbZpet.caption));
    apply(cmbZpet_, f.cmbZpet);
    lblSet_->setText(q(f.lblSet));
}

} // namespace zorva
