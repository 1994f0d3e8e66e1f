#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "access/Roles.h"

namespace zorva::access {

// The access part's failures are the program's one error type (zorva::Error)
// with source "access" and one of these numbers.
inline constexpr const char* Source = "access";
// A user's name, role or password, or a line of the users file, refused.
inline constexpr int BadInput = 9301;
// No such user.
inline constexpr int NotFound = 9302;
// The users file cannot be read or written, or others may read it.
inline constexpr int Failed = 9303;

// A user's name: 1 to 64 ASCII letters, digits, '.', '-' and '_', the first a
// letter or a digit. It goes into the vault's record as the user who acted.
inline constexpr std::size_t MaxUserName = 64;
bool isUserName(std::string_view name);
// Raise Error (BadInput) saying what is wrong.
void checkUserName(std::string_view name);
// A password: 8 to 1024 bytes; anything else a person types is taken.
inline constexpr std::size_t MinPassword = 8;
inline constexpr std::size_t MaxPassword = 1024;
void checkPassword(std::string_view password);

struct User {
    std::string name;
    Role role = Role::Viewer;
    std::string passwordHash; // Secrets.h: hashPassword
    std::string tokenDigest;  // Secrets.h: digest of the user's API token; empty: none
};

// The users, by name. Each change raises Error (BadInput, NotFound) and
// changes nothing when it cannot be made.
class Users {
  public:
    // The text of a users file; where names it in errors, which give the line.
    static Users parse(std::string_view text, const std::string& where);
    // The text of a users file, a comment first.
    std::string text() const;

    const std::vector<User>& all() const { return users_; }
    bool empty() const { return users_.empty(); }
    const User* find(std::string_view name) const;
    const User* findByToken(std::string_view tokenDigest) const;

    void add(const User& user);
    void remove(std::string_view name);
    void setRole(std::string_view name, Role role);
    void setPasswordHash(std::string_view name, std::string hash);
    void setTokenDigest(std::string_view name, std::string tokenDigest);

  private:
    User& get(std::string_view name);
    std::vector<User> users_;
};

// The users file: one line a user (NAME ROLE PASSWORD-HASH TOKEN-DIGEST or
// "-"), readable by its owner and group alone, since the hashes, slow as
// they are, should not be anyone's to try passwords against.
class UsersFile {
  public:
    explicit UsersFile(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

    // No file is no users. Raises Error: Failed for a file that cannot be
    // read, that is no plain file, or that others may read; BadInput for a
    // line it cannot take.
    Users read() const;
    // Reads the users, lets edit change them and writes them back in one
    // step (SafeWrite), all while holding the file's lock, so that two
    // changes at once both count. A new file is made readable by its owner
    // alone, that owner being its folder's (made when missing), so that root
    // adds users for the service that owns the folder. Raises as read()
    // does, or what edit raises, and then changes nothing.
    void change(const std::function<void(Users&)>& edit) const;
    // Tells a changed file from the one read: its inode, size and time.
    std::string stamp() const;

  private:
    std::filesystem::path path_;
};

} // namespace zorva::access
