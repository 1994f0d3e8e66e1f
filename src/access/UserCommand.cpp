/*
 * Runs the admin's user commands. The first word picks a branch, and the word count must match
 * that branch exactly. Each branch either reads the users file or edits it through
 * UsersFile::change, then prints one line of result to out. Names and roles are checked before a
 * password is read, and the new hash is computed outside the file's lock. Every Error raised by
 * the checks, the file or readPassword is caught once at the end and turned into an exit status.
 */
#include "access/UserCommand.h"

#include "common/Error.h"

namespace zorva::access {

const char* const UserUsage =
    "usage: zorva-fleet user list\n"
    "       zorva-fleet user add NAME --role ROLE    (the password from standard input)\n"
    "       zorva-fleet user remove NAME\n"
    "       zorva-fleet user role NAME ROLE\n"
    "       zorva-fleet user password NAME           (the password from standard input)\n"
    "       zorva-fleet user token NAME [--revoke]\n"
    "roles: viewer, operator (backs up, sends the released version), engineer (releases,\n"
    "sends any version), admin (manages users)\n";

namespace {

// Turns a role word into a Role or raises BadInput. The echoed word is cut to its first 32 bytes,
// so a 1000-byte argument shows only 32 of them in the message.
Role roleFrom(const std::string& name) {
    const auto role = parseRole(name);
    if (!role)
        throw Error(BadInput, Source,
                    "the role '" + name.substr(0, 32) +
                        "' is none of viewer, operator, engineer, admin");
    return *role;
}

// Reads, checks and hashes, in that order, so a refused password (under 8 or over 1024 bytes)
// stops before the costly hash; io.cost sets the hash's work.
std::string newHash(UserCommandIo& io) {
    const std::string password = io.readPassword();
    checkPassword(password);
    return hashPassword(password, io.cost);
}

} // namespace

int runUserCommand(const std::vector<std::string>& args, const UsersFile& file, UserCommandIo io) {
    // Every refusal of the command's shape prints the reason and then the full usage text, and
    // gives exit status 1.
    const auto usage = [&](const std::string& why) {
        io.err << "zorva-fleet user: " << why << "\n" << UserUsage;
        return 1;
    };
    if (args.empty()) return usage("say what to do");
    const std::string& what = args[0];
    const std::size_t n = args.size();
    // Errors raised from here on print only their description, without the usage text.
    try {
        if (what == "list" && n == 1) {
            const Users users = file.read();
            for (const User& u : users.all())
                io.out << u.name << ' ' << roleName(u.role)
                       << (u.tokenDigest.empty() ? "" : " token") << '\n';
        } else if (what == "add" && n == 4 && args[2] == "--role") {
            // "add" takes exactly "add NAME --role ROLE". Both the name and the role are checked
            // before the file is read or a password asked for.
            checkUserName(args[1]);
            const Role role = roleFrom(args[3]);
            // Asked before the password, which is read before the lock is taken.
            if (file.read().find(args[1]))
                throw Error(BadInput, Source, "there is a user " + args[1] + " already");
            // Between the existence check and change, the name could appear. Users::add inside
            // change checks again, raises BadInput, and then nothing is written.
            const std::string hash = newHash(io);
            file.change([&](Users& users) { users.add({args[1], role, hash, ""}); });
            io.out << "added " << args[1] << " as " << roleName(role) << '\n';
        } else if (what == "remove" && n == 2) {
            // An unknown name raises NotFound through Users::get inside the edit, so change writes
            // nothing and the status is 1.
            file.change([&](Users& users) { users.remove(args[1]); });
            io.out << "removed " << args[1] << '\n';
        } else if (what == "role" && n == 3) {
            const Role role = roleFrom(args[2]);
            file.change([&](Users& users) { users.setRole(args[1], role); });
            io.out << args[1] << " is now " << roleName(role) << '\n';
        } else if (what == "password" && n == 2) {
            // Checked first so that a mistyped name fails without asking for a password.
            if (!file.read().find(args[1]))
                throw Error(NotFound, Source, "there is no user " + args[1]);
            const std::string hash = newHash(io);
            file.change([&](Users& users) { users.setPasswordHash(args[1], hash); });
            io.out << "new password for " << args[1] << "; their sessions have ended\n";
        } else if (what == "token" && (n == 2 || (n == 3 && args[2] == "--revoke"))) {
            // An empty token stands for "--revoke" and stores an empty digest, written to the file
            // as "-". A new token is kept only as its digest; the token itself is printed once.
            const std::string token = n == 2 ? randomToken() : "";
            file.change([&](Users& users) {
                users.setTokenDigest(args[1], token.empty() ? "" : digest(token));
            });
            if (token.empty())
                io.out << "the API token of " << args[1] << " has ended\n";
            else
                io.out << token << '\n';
        } else {
            // Appended piece by piece: GCC 12 in Release sees a false overlap in "'" + text.
            std::string why(1, '\'');
            why += what.substr(0, 32);
            why += "' with these words is no user command";
            return usage(why);
        }
    } catch (const Error& e) {
        io.err << "zorva-fleet user: " << e.description() << '\n';
        // Only Failed (the users file unreadable or unwritable) gives 4. BadInput, NotFound and
        // any Error with another number, such as one raised by readPassword, give 1.
        return e.number() == Failed ? 4 : 1;
    }
    return 0;
}

} // namespace zorva::access
