#include "ui/QtDialogs.h"

#include <QMessageBox>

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

} // namespace zorva
