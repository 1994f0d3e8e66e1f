/*
 * Keeps one Qt translator installed for the language the program last asked for. follow() removes
 * the current catalogue before it looks for the next, so at most one is installed at a time, and
 * the destructor removes it again. catalogue() maps a language number to a file name; English and
 * unknown numbers get none.
 */
#include "shell/QtLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <utility>

namespace zorva {

QtLanguage::QtLanguage(QString folder) {
    if (!folder.isEmpty()) {
        folders_ << std::move(folder);
        return;
    }
    // Qt's own folder on Linux; beside the program where windeployqt puts them.
    folders_ << QLibraryInfo::path(QLibraryInfo::TranslationsPath)
             << QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
}

QtLanguage::~QtLanguage() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
}

QString QtLanguage::catalogue(int jazyk) {
    switch (jazyk) {
    case 0:
        return QStringLiteral("qtbase_cs");
    case 2:
        return QStringLiteral("qtbase_de");
    default:
        return {};
    }
}

void QtLanguage::follow(int jazyk) {
    // followed_ starts at -1, so the first call always does the work.
    if (jazyk == followed_) return;
    followed_ = jazyk;
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
        installed_ = false;
    }
    // A missing or unreadable catalogue leaves Qt's English in place.
    const QString name = catalogue(jazyk);
    if (name.isEmpty()) return;
    for (const QString& folder : std::as_const(folders_)) {
        if (translator_.load(name, folder)) {
            installed_ = QCoreApplication::installTranslator(&translator_);
            return;
        }
    }
}

} // namespace zorva
