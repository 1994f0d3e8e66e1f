#pragma once

#include <string>

namespace zorva::vault {

// Who and where, for a version's record, from this process's own
// environment: ZORVA_USER when set (a service that acts for a person it has
// authenticated), else the name of the account the process runs as (not
// $USER, which anyone may set), else "uid-N". The store checks both as any
// other text (Record.h).
std::string processUser();
// The host's name (gethostname), else "localhost".
std::string processHost();

} // namespace zorva::vault
