/*
 * Keeps at most one Qt translation installed, matching the program's language, so Qt's own texts
 * follow it; catalogues come from the given folder or else Qt's translations folder.
 */
#include "ui/QtLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>

#include <utility>

namespace zorva {

QtLanguage::QtLanguage(QString folder)
    : folder_(folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                               : std::move(folder)) {}

QtLanguage::~QtLanguage() {
    if (installed_) QCoreApplication::removeTranslator(&translator_);
}

// Only languages 0 and 2 map to a catalogue; an empty name means none is loaded.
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
    // Calling again with the same language neither reloads nor reinstalls.
    if (jazyk == followed_) return;
    followed_ = jazyk;
    if (installed_) {
        QCoreApplication::removeTranslator(&translator_);
        installed_ = false;
    }
    // A missing or unreadable catalogue leaves Qt's English in place.
    const QString name = catalogue(jazyk);
    if (!name.isEmpty() && translator_.load(name, folder_))
        installed_ = QCoreApplication::installTranslator(&translator_);
}

} // namespace zorva
