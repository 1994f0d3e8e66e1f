#pragma once

#include <cstdint>
#include <string>

#include "texts/Catalogue.h"

namespace zorva {

// A language value as read: only 0, 1 and 2 name a language; anything else
// would leave every text lookup without a column, so it reads as Czech.
inline std::int16_t languageOrCzech(std::int16_t value) {
    return value >= 0 && value <= 2 ? value : std::int16_t{0};
}

// The message catalogue and the language it is read in.
class Texts {
  public:
    // Jazyk: the current language, 0 Czech, 1 English, 2 German.
    std::int16_t Jazyk = 0;

    // NaplnTexty: fills the catalogue, once, at start-up.
    void NaplnTexty() { catalogue_.NaplnTexty(); }
    // The text of entry n in the current language.
    const std::string& text(int n) const { return catalogue_.text(Jazyk, n); }

  private:
    Catalogue catalogue_;
};

} // namespace zorva
