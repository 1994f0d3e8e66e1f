#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/Compare.h"
#include "vault/Names.h"
#include "vault/Record.h"

namespace zorva::vault {

// What the vault knows of one machine.
struct MachineStatus {
    std::string machine;
    Version head;                           // the newest version
    std::optional<Release> released;        // the newest release, if any
    std::optional<std::int64_t> lastBackup; // when a backup last reached this vault, changed or not
    std::int64_t now = 0;                   // when the status was taken
    // Head's program differs from the released one. False without a release:
    // there is nothing to drift from.
    bool drift = false;
};

// What a store did: a new version, or none because the program equals the
// newest one (which version then names).
struct Stored {
    bool committed = false;
    Version version;
};

// Every version of every machine's program, in a git repository (bare when
// the vault makes it):
//   refs/heads/machines/NAME      one branch per machine; each commit one
//                                 version, its tree one file, program.R74
//                                 (the comment and the image), its message
//                                 a first line and trailers (Record.h)
//   refs/tags/released/NAME/N     release N: an annotated tag on a version
//   zorva/                        the vault's own: the writers' lock, and
//                                 when a backup last reached each machine
// Writers in any number of processes may store at once: they take turns on
// a lock the system drops when a process dies, and each branch moves only
// from the head it was read at (compare and swap), so no version is lost.
// Objects are synced before a ref moves onto them.
//
// Every failure raises Error (source "vault", a number of VaultError.h)
// naming the vault and what failed; the vault is then as it was.
class Vault {
  public:
    // Seconds since 1970 UTC: the time of stores, releases and status.
    using Clock = std::function<std::int64_t()>;
    // Read: the vault must exist. Write: made (bare) where dir is missing or
    // an empty folder; its diff driver set up (see below) when missing.
    enum class Mode { Read, Write };

    // The diff driver that shows a program as text in git (textconv): each
    // vault's info/attributes names it for program.R74, and its config runs
    // this command, which must be on the PATH of whoever runs git.
    static constexpr const char* TextconvCommand = "zorva-vault textconv";

    explicit Vault(const std::filesystem::path& dir, Mode mode = Mode::Read, Clock clock = {});
    ~Vault();
    Vault(const Vault&) = delete;
    Vault& operator=(const Vault&) = delete;

    const std::filesystem::path& dir() const;

    // Stores the program (comment and image) as the machine's newest version,
    // unless it equals the newest one: then nothing is written. A backup
    // records its time either way (lastBackup). The vault's growth for an
    // unchanged program is 0 bytes.
    Stored store(const MachineName& machine, std::string_view program, const StoreInfo& info);

    // The machines with at least one version, by name.
    std::vector<MachineName> machines() const;
    // The machine's versions, newest first; at most max of them (0: all).
    std::vector<Version> log(const MachineName& machine, std::size_t max = 0) const;
    // The version a revision names (Names.h: parseRevision); raises NotFound
    // for one that is not a version of this machine.
    Version version(const MachineName& machine, std::string_view revision) const;
    // The program of a version: its comment and image.
    std::string program(const MachineName& machine, const Version& version) const;

    // Releases the version the revision names as the next release number.
    Release release(const MachineName& machine, std::string_view revision, const ReleaseInfo& info);

    MachineStatus status(const MachineName& machine) const;
    // Every machine's, by name.
    std::vector<MachineStatus> status() const;

    Comparison compare(const MachineName& machine, std::string_view a, std::string_view b) const;

    // Pushes the machine's branch and release tags to the named remote of the
    // vault's config. A refusal raises PushFailed; the vault stays as it was,
    // so the next push carries whatever this one did not.
    void push(const MachineName& machine, const std::string& remote = "origin");

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zorva::vault
