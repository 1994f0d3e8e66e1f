/*
 * Holds the transfer messages in three languages and fills their numbered placeholders: say picks
 * the row for a Say value and the column for a language, then copies the pattern while replacing
 * each %1 to %9 with the matching argument.
 */
#include "unattended/TransferTexts.h"

#include <array>
#include <cstddef>

namespace zorva {

namespace {

// Czech, English, German; in the order of Say.
const std::array<std::array<const char*, 3>, 27> Words{{
    {"port nelze otevřít: %1", "the port cannot be opened: %1",
     "der Port lässt sich nicht öffnen: %1"},
    {"port se nepodařilo otevřít", "the port could not be opened",
     "der Port konnte nicht geöffnet werden"},
    {"port byl ztracen: %1", "the port was lost: %1", "der Port ist verloren gegangen: %1"},
    {"jeho zařízení zmizelo", "its device went away", "sein Gerät ist verschwunden"},
    {"žádná odpověď od stroje do %1 s", "no answer from the machine within %1 s",
     "keine Antwort von der Maschine innerhalb von %1 s"},
    {"stroj odmítl program (NAK), opakování: %1",
     "the machine refused the program (NAK) after %1 retries",
     "die Maschine hat das Programm abgelehnt (NAK), Wiederholungen: %1"},
    {"stroj program nepotvrdil, opakování: %1",
     "the machine did not confirm the program after %1 retries",
     "die Maschine hat das Programm nicht bestätigt, Wiederholungen: %1"},
    {"přijatý program byl neúplný nebo poškozený, opakování: %1",
     "the program received was incomplete or corrupt after %1 retries",
     "das empfangene Programm war unvollständig oder beschädigt, Wiederholungen: %1"},
    {"nelze vytvořit %1: %2", "cannot make %1: %2", "%1 kann nicht angelegt werden: %2"},
    {"%1 má %2 bajtů, víc než %3 programu; --truncate pošle jeho prvních %3",
     "%1 holds %2 bytes, more than the %3 of a program; --truncate sends its first %3",
     "%1 enthält %2 Bytes, mehr als die %3 eines Programms; --truncate sendet die ersten %3"},
    {"ukončeno signálem %1", "stopped by signal %1", "durch Signal %1 beendet"},
    {"přijato bajtů: %1, komentář %2, z %3 do %4", "received %1 bytes, comment %2, from %3 into %4",
     "%1 Bytes empfangen, Kommentar %2, von %3 nach %4"},
    {"odesláno %1 (bajtů: %2, komentář %3) do %4; stroj jej potvrdil",
     "sent %1 (%2 bytes, comment %3) to %4; the machine confirmed it",
     "%1 gesendet (%2 Bytes, Kommentar %3) an %4; die Maschine hat es bestätigt"},
    {"%1: stroj odpovídá", "%1: the machine answers", "%1: die Maschine antwortet"},
    {"beze změny: program z %1 (komentář %2) je stejný jako %3; nic se neukládá",
     "unchanged: the program from %1 (comment %2) equals %3; nothing saved",
     "unverändert: das Programm von %1 (Kommentar %2) gleicht %3; nichts gespeichert"},
    {"%1 verze %2 v %3", "%1 version %2 in %3", "%1 Version %2 in %3"},
    {"; v trezoru jako %1", "; in the vault as %1", "; im Tresor als %1"},
    {"%1: %2 na %3: %4", "%1 %2 on %3: %4", "%1: %2 an %3: %4"},
    {"hotovo", "done", "erledigt"},
    {"beze změny", "unchanged", "unverändert"},
    {"bez odpovědi", "no answer", "keine Antwort"},
    {"odmítnuto", "refused", "abgelehnt"},
    {"chyba souboru", "file error", "Dateifehler"},
    {"chyba portu", "port error", "Portfehler"},
    {"ukončeno", "stopped", "beendet"},
    {"%1/%2 bajtů %3%", "%1/%2 bytes %3%", "%1/%2 Bytes %3%"},
    {"  %1 B/s  zbývá %2", "  %1 B/s  %2 left", "  %1 B/s  noch %2"},
}};
// The table must have exactly one row per Say value up to ProgressLeft; a mismatch stops the
// build.
static_assert(Words.size() == static_cast<std::size_t>(Say::ProgressLeft) + 1);

} // namespace

std::string say(std::int16_t language, Say what, const std::vector<std::string>& args) {
    // A language outside 0 to 2 falls back to the default column instead of indexing past the row.
    const std::size_t column = language >= 0 && language <= 2 ? static_cast<std::size_t>(language)
                                                              : TransferDefaultLanguage;
    const std::string pattern = Words[static_cast<std::size_t>(what)][column];
    std::string out;
    // For example, "%1/%2 bytes %3%" with arguments 10, 20 and 50 gives "10/20 bytes 50%".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // At the pattern's last character the look-ahead is '\0', which matches no digit, so a
        // final '%' stays literal.
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // Only one digit is read, so "%10" is the first argument followed by "0".
        if (pattern[i] == '%' && next >= '1' && next <= '9') {
            const auto n = static_cast<std::size_t>(next - '1');
            // A placeholder with no argument supplied expands to nothing.
            if (n < args.size()) out += args[n];
            // With the loop's own increment this steps past both the '%' and its digit.
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

} // namespace zorva
