#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "access/Secrets.h"
#include "access/Users.h"

namespace zorva::access {

// `zorva-fleet user ...`: what an admin needs to keep the service's users.
//   user list                      NAME ROLE, and "token" for a user with one
//   user add NAME --role ROLE      the password from readPassword
//   user remove NAME
//   user role NAME ROLE
//   user password NAME             the new password from readPassword
//   user token NAME [--revoke]     prints a new API token (the old one ends),
//                                  or ends it
// args: the words after "user". Every change is made whole under the file's
// lock (UsersFile::change); a running service takes it up by itself.
//
// readPassword gives the password (a line of standard input, or typed
// twice at a terminal); it may raise Error to stop the command.
// Returns the exit status: 0 done, 1 a bad command, name, role or password,
// 4 the users file cannot be read or written.
struct UserCommandIo {
    std::function<std::string()> readPassword;
    std::ostream& out;
    std::ostream& err;
    HashCost cost = InteractiveCost;
};
int runUserCommand(const std::vector<std::string>& args, const UsersFile& file, UserCommandIo io);

// What `zorva-fleet user --help` prints.
extern const char* const UserUsage;

} // namespace zorva::access
