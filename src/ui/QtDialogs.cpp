#include "ui/QtDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include "common/Error.h"

namespace zorva {

QString QtDialogs::displayText(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    return s;
}

int QtDialogs::MsgBox(const MessageBox& box) {
    if (beforeModal) beforeModal();

    QMessageBox mb(parent_);
    mb.setWindowTitle(QString::fromStdString(box.title));
    // Texts can carry bytes from the line or file names: never rich text.
    mb.setTextFormat(Qt::PlainText);
    mb.setText(displayText(box.text));
    switch (box.icon) {
    case MessageBox::Icon::None:
        mb.setIcon(QMessageBox::NoIcon);
        break;
    case MessageBox::Icon::Warning:
        mb.setIcon(QMessageBox::Warning);
        break;
    case MessageBox::Icon::Question:
        mb.setIcon(QMessageBox::Question);
        break;
    }
    if (box.buttons == MessageBox::Buttons::YesNo) {
        mb.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        mb.setDefaultButton(QMessageBox::Yes);
    } else {
        mb.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = mb.exec();
    if (box.buttons == MessageBox::Buttons::YesNo) return answer == QMessageBox::Yes ? vbYes : vbNo;
    return vbOK;
}

QStringList QtDialogs::nameFilters(const std::string& filter) {
    // Pairs of description and pattern; Qt reads the pattern from the
    // description's parentheses, which ours carry.
    const QStringList parts = QString::fromStdString(filter).split(QChar('|'));
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) out << parts[i];
    return out;
}

std::string QtDialogs::ShowSave(CommonDialog& dialog) { return showFile(dialog, true); }

std::string QtDialogs::ShowOpen(CommonDialog& dialog) { return showFile(dialog, false); }

std::string QtDialogs::showFile(CommonDialog& dialog, bool save) {
    if (beforeModal) beforeModal();

    QFileDialog fd(parent_);
    fd.setObjectName(save ? "ShowSave" : "ShowOpen");
    // Qt's own dialog, the same on every desktop and drivable in tests.
    fd.setOption(QFileDialog::DontUseNativeDialog);
    fd.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Neither dialog asks before replacing nor insists that the file exists,
    // and a name typed without extension is used as typed.
    fd.setOption(QFileDialog::DontConfirmOverwrite);
    fd.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = nameFilters(dialog.Filter);
    fd.setNameFilters(filters);
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size()) {
        fd.selectNameFilter(filters[dialog.FilterIndex - 1]);
    }
    if (!dialog.FileName.empty()) fd.selectFile(QString::fromStdString(dialog.FileName));

    if (fd.exec() != QDialog::Accepted || fd.selectedFiles().isEmpty()) {
        if (dialog.CancelError) {
            throw Error(err::DialogCancel, src::Dialog, "Cancel was selected.");
        }
        return {};
    }
    dialog.FileName = fd.selectedFiles().constFirst().toStdString();
    return dialog.FileName;
}

} // namespace zorva
