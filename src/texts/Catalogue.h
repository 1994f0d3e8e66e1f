#pragma once

#include <array>
#include <string>

namespace zorva {

// The message catalogue: 39 entries in Czech (0), English (1) and German (2),
// UTF-8, exactly as the program shows them (blanks and carriage returns included).
class Catalogue {
  public:
    static constexpr int Languages = 3;
    static constexpr int Entries = 39;

    // Fills every text; until then every lookup yields "".
    void NaplnTexty();

    // The text of entry n in language jazyk. A language outside 0..2 reads as
    // Czech and an entry outside 0..38 as "", so a bad value can never crash.
    const std::string& text(int jazyk, int n) const;

  private:
    std::array<std::array<std::string, Entries>, Languages> Texty{};
};

} // namespace zorva
