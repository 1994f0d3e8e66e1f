#pragma once

#include <QString>
#include <QStringList>
#include <QTranslator>

namespace zorva {

// Qt's own texts (Yes and No in a box, the labels and buttons of the file
// dialogs) in the program's language. They come from Qt's translation
// catalogues, not from ours; where those are not installed Qt speaks English,
// which is better than failing.
class QtLanguage {
  public:
    // Catalogues are looked for in Qt's translations folder, then in a
    // translations folder beside the program, unless a folder is given.
    explicit QtLanguage(QString folder = {});
    ~QtLanguage();
    QtLanguage(const QtLanguage&) = delete;
    QtLanguage& operator=(const QtLanguage&) = delete;

    // Switches to the program's language (0 Czech, 1 English, 2 German) when it
    // differs from the last one followed; cheap otherwise, so it can run after
    // every event.
    void follow(int jazyk);

    // The catalogue's file name for a language: qtbase_cs, or empty for
    // English, which needs none.
    static QString catalogue(int jazyk);

  private:
    QStringList folders_;
    QTranslator translator_;
    bool installed_ = false;
    int followed_ = -1;
};

} // namespace zorva
