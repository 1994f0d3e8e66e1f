#include "shell/QtDialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QIdentityProxyModel>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>

#include "common/Error.h"
#include "shell/QtStyle.h"

namespace zorva {

namespace {

// Qt's file model hands out a new blank picture for the name column's header
// at every repaint, and Qt 6.4 keeps every picture's name (QtStyle.h). The
// dialog's views see the model through this proxy, which hands out one
// picture for all.
class StableHeaderModel : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        const QVariant value = QIdentityProxyModel::headerData(section, orientation, role);
        if (role != Qt::DecorationRole || value.typeId() != QMetaType::QImage) return value;
        // The picture is a blank spacer, the same every time. It lives as long
        // as the program: a pixmap must not outlive the application object.
        static const QPixmap* const spacer = new QPixmap(QPixmap::fromImage(value.value<QImage>()));
        return *spacer;
    }
};

} // namespace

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

QList<QtDialogs::NameFilter> QtDialogs::nameFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QChar('|'));
    QList<NameFilter> out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // "*.*" means every file, as it does on Windows; Qt's "*.*" would
        // hide names without a dot, so Qt gets "*" for it.
        QStringList patterns = parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns)
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        // Qt reads the patterns from the parentheses at the end of the text.
        QString base = parts[i];
        const qsizetype open = base.lastIndexOf(QChar('('));
        if (base.endsWith(QChar(')')) && open >= 0) {
            base.truncate(open);
        } else {
            base += QChar(' ');
        }
        out.append({parts[i], base + '(' + patterns.join(QChar(' ')) + ')'});
    }
    return out;
}

std::string QtDialogs::ShowSave(CommonDialog& dialog) {
    return showFile(dialog, true);
}

std::string QtDialogs::ShowOpen(CommonDialog& dialog) {
    return showFile(dialog, false);
}

std::string QtDialogs::showFile(CommonDialog& dialog, bool save) {
    if (beforeModal) beforeModal();

    QFileDialog fd(parent_);
    fd.setObjectName(save ? "ShowSave" : "ShowOpen");
    // Qt's own dialog, the same on every desktop and drivable in tests.
    fd.setOption(QFileDialog::DontUseNativeDialog);
    if (QtKeepsPictureNames) fd.setProxyModel(new StableHeaderModel(&fd));
    fd.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Neither dialog asks before replacing nor insists that the file exists,
    // and a name typed without extension is used as typed.
    fd.setOption(QFileDialog::DontConfirmOverwrite);
    fd.setFileMode(QFileDialog::AnyFile);
    const QList<NameFilter> filters = nameFilters(dialog.Filter);
    QStringList qtFilters;
    for (const NameFilter& f : filters)
        qtFilters << f.qtFilter;
    fd.setNameFilters(qtFilters);
    if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size()) {
        // Qt keeps its filters with their blanks folded: select by its own text.
        fd.selectNameFilter(fd.nameFilters().value(dialog.FilterIndex - 1));
    }
    // Each choice reads as the program built it; Qt goes by its position.
    if (auto* types = fd.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count() && i < filters.size(); ++i)
            types->setItemText(i, filters[i].description);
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
