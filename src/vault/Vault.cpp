/*
 * Keeps each machine's program history in a bare git repository: a branch machines/NAME whose
 * commits each hold one program.R74 file, and annotated tags released/NAME/N marking releases.
 * Vault forwards to Impl, which opens or makes the repository and serialises writers with an flock
 * on zorva/writer.lock. store and release take that turn, clear a ref lock a killed writer left
 * behind (named by the zorva/moving marker), then move their ref under git's own lock and retry
 * when another program moved it first. Readers take no turn. A backup of an unchanged program only
 * touches zorva/last-backup/NAME, whose modification time is the last backup.
 */
#include "vault/Vault.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include <git2/sys/odb_backend.h>

#include "common/Error.h"
#include "vault/Git.h"
#include "vault/Program.h"
#include "vault/VaultError.h"

namespace zorva::vault {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The only file in each version's tree; AttributesLine ties this name to the r74 diff driver.
constexpr const char* ProgramFile = "program.R74";
const std::string BranchPrefix = "refs/heads/machines/";
const std::string ReleasePrefix = "refs/tags/released/";
// Matched whole against each line of info/attributes, so a line that differs only in spacing does
// not count as present.
const std::string AttributesLine = std::string(ProgramFile) + " diff=r74";
// A store takes milliseconds: a writer that waits this long for its turn
// says that the vault is busy.
constexpr auto TurnWait = 10s;
// git and libgit2 hold a ref's lock for microseconds; one that stands this
// long was left by a crash.
constexpr auto RefLockWait = 1s;
// The pause between attempts, both for the writers' flock and for a locked ref.
constexpr auto Retry = 2ms;
// Writers of ours take turns, so a ref moved under a writer was moved by some
// other program; after this many such races something else is wrong with it.
constexpr int Races = 20;

using Steady = std::chrono::steady_clock;

std::string branchRef(const MachineName& m) {
    return BranchPrefix + m.str();
}
std::string releaseTagName(const MachineName& m, int n) {
    return "released/" + m.str() + "/" + std::to_string(n);
}

// A release number as a tag name holds it: digits without a leading zero.
int releaseNumber(std::string_view digits) {
    // Zero means "not a release number": empty text, a leading zero ("007") or more than nine
    // digits are rejected, and nine digits always fit in an int.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
    int n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The local time's offset from UTC at t, in minutes, for a signature.
int utcOffsetMinutes(std::int64_t t) {
    const auto tt = static_cast<std::time_t>(t);
    std::tm local{};
    // tm_gmtoff is in seconds east of UTC, so an offset of 3600 gives 60 minutes.
    localtime_r(&tt, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

bool sameId(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
    // Two absent ids count as equal, one absent and one present as different, and two present ids
    // compare by their bytes.
    return a && b ? git_oid_equal(&*a, &*b) : a.has_value() == b.has_value();
}

std::string systemError(int e) {
    return std::strerror(e);
}

// A turn among processes: an exclusive flock on an open file or folder
// (taking over fd). The system drops it when its holder dies, so a killed
// process never blocks the next.
class Turn {
  public:
    // Polls a non-blocking flock every Retry until TurnWait has passed, treating EINTR like
    // EWOULDBLOCK. On failure it closes fd itself, since no destructor runs for a constructor that
    // throws.
    Turn(int fd, const fs::path& path, const std::string& vault) : fd_(fd) {
        const auto until = Steady::now() + TurnWait;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            if (e != EWOULDBLOCK && e != EINTR) {
                ::close(fd_);
                fail(Failed, vault + ": cannot lock " + path.string() + ": " + systemError(e));
            }
            if (Steady::now() > until) {
                ::close(fd_);
                fail(Failed,
                     vault + ": busy: another writer has held " + path.string() + " for 10 s");
            }
            std::this_thread::sleep_for(Retry);
        }
    }
    // Closing the descriptor also drops the flock.
    ~Turn() { ::close(fd_); }
    // With copying deleted no move is declared either; writerTurn returns a prvalue, which C++17
    // builds in place, so exactly one Turn ever closes the fd.
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    int fd_;
};

// Writes a small file whole; returns errno, 0 when it worked.
int writeSmallFile(const fs::path& path, const std::string& text) {
    // O_TRUNC replaces any earlier content, so the marker holds only the ref written last.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0) return errno;
    const ssize_t n = ::write(fd, text.data(), text.size());
    // A short write sets no errno, so it is reported as ENOSPC, e.g. 10 of 12 bytes written.
    const int e = n < 0 ? errno : (static_cast<std::size_t>(n) != text.size() ? ENOSPC : 0);
    // An error from close counts only when the write itself worked, so the first error is the one
    // returned.
    if (::close(fd) != 0 && e == 0) return errno;
    return e;
}

} // namespace

struct Vault::Impl {
    fs::path dir;
    std::string name; // "vault DIR", for every message
    // When set, it replaces the system clock for every time the vault records; see now().
    Vault::Clock clock;
    git::Repository repo;

    // The vault's own folder inside the bare repository, holding writer.lock, the moving marker
    // and last-backup.
    fs::path own() const { return dir / "zorva"; }
    fs::path movingMarker() const { return own() / "moving"; }
    fs::path lastBackupFile(const MachineName& m) const { return own() / "last-backup" / m.str(); }

    // Every message starts with the vault's name, e.g. "vault DIR: no vault there (no such
    // folder)".
    [[noreturn]] void failed(int number, const std::string& what) const {
        fail(number, name + ": " + what);
    }
    void check(int code, const std::string& what, int number = Failed) const {
        git::check(code, number, name + ": " + what);
    }

    void open(Mode mode) {
        std::error_code ec;
        // Writers that find no vault make one in turns on its folder, so that
        // none of them meets another's half-made repository.
        std::optional<Turn> making;
        if (mode == Mode::Write) {
            fs::create_directories(dir, ec);
            if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0)
                making.emplace(fd, dir, name);
        }
        // The error_code overloads make an unreadable path count as absent or not empty instead of
        // throwing.
        const bool exists = fs::exists(dir, ec);
        const bool empty = exists && fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
        git_repository* r = nullptr;
        int rc = GIT_ENOTFOUND;
        // Only an existing, non-empty path is tried as a repository. NO_SEARCH stops libgit2 from
        // climbing to a parent folder's repository.
        if (exists && !empty)
            rc = git_repository_open_ext(&r, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
        // A vault is made only by a writer, and only where nothing or an empty folder is.
        if (rc == GIT_ENOTFOUND && mode == Mode::Write && (!exists || empty)) {
            git_repository_init_options options = GIT_REPOSITORY_INIT_OPTIONS_INIT;
            options.flags = GIT_REPOSITORY_INIT_BARE;
            rc = git_repository_init_ext(&r, dir.c_str(), &options);
            check(rc, "cannot make a vault there");
        } else if (rc == GIT_ENOTFOUND) {
            if (!exists) failed(Failed, "no vault there (no such folder)");
            failed(Failed, mode == Mode::Write && !empty
                               ? "not a vault (not a git repository), and not an empty folder "
                                 "to make one in"
                               : "not a vault (not a git repository)");
        }
        check(rc, "cannot open the vault");
        repo.reset(r);
        // Readers change nothing on disk; only writers get the folders, the lock file, the config
        // and the attributes.
        if (mode == Mode::Write) setUpForWriting();
    }

    // The vault's own folder, and the diff driver that shows programs in
    // plain git log -p: info/attributes (read in a bare repository) names
    // it, the config runs zorva-vault. Set where missing, never overwritten.
    void setUpForWriting() {
        std::error_code ec;
        fs::create_directories(own() / "last-backup", ec);
        if (ec)
            failed(Failed, "cannot make " + (own() / "last-backup").string() + ": " + ec.message());
        // The writers' lock is made once, here, so that no store adds a file.
        // A vault that cannot be written is told now, before a writer has
        // anything in hand that it would then have to drop.
        const fs::path lock = own() / "writer.lock";
        // Made and closed here; writerTurn opens it again for each store or release.
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
        if (fd < 0) failed(Failed, "cannot write " + lock.string() + ": " + systemError(errno));
        ::close(fd);
        const fs::path gitDir = git_repository_path(repo.get());
        // A read-only object store or refs folder is reported now instead of partway through a
        // store.
        for (const char* folder : {"objects", "refs"})
            if (::access((gitDir / folder).c_str(), W_OK) != 0)
                failed(Failed,
                       "cannot write " + (gitDir / folder).string() + ": " + systemError(errno));
        // Called on every writable open, so each Vault adds its own loose backend to the
        // repository's object database.
        writeLooseObjectsSmall();
        git_config* c = nullptr;
        check(git_repository_config(&c, repo.get()), "cannot read its config");
        const git::Config config(c);
        git_config_entry* entry = nullptr;
        const int rc = git_config_get_entry(&entry, config.get(), "diff.r74.textconv");
        git_config_entry_free(entry);
        // Set only when absent, so a value already in the config is left as it is.
        if (rc == GIT_ENOTFOUND)
            check(git_config_set_string(config.get(), "diff.r74.textconv", TextconvCommand),
                  "cannot set diff.r74.textconv in its config");
        const fs::path attributes =
            fs::path(git_repository_path(repo.get())) / "info" / "attributes";
        std::ifstream in(attributes);
        // A line already present ends setup here, so repeated opens never add it twice.
        for (std::string line; std::getline(in, line);)
            if (line == AttributesLine) return;
        in.close();
        fs::create_directories(attributes.parent_path(), ec);
        std::ofstream out(attributes, std::ios::app);
        out << AttributesLine << '\n';
        out.close();
        // The stream is checked after close, so a failed flush is reported as well.
        if (!out) failed(Failed, "cannot write " + attributes.string());
    }

    // New objects are written loose, each compressed whole: at zlib's best
    // level rather than libgit2's fastest, a version costs its compressed
    // size (git gc later packs them as deltas). Synced as every write.
    void writeLooseObjectsSmall() {
        git_odb* o = nullptr;
        check(git_repository_odb(&o, repo.get()), "cannot open its objects");
        const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(o, git_odb_free);
        git_odb_backend* loose = nullptr;
        constexpr int BestCompression = 9;
        // The priority ranks this backend above the repository's default ones, so new objects are
        // written through it.
        constexpr int AboveLibgit2s = 10;
        const fs::path objects = fs::path(git_repository_path(repo.get())) / "objects";
        // The arguments are compression level 9, fsync on, and 0 for folder and file modes, which
        // keeps libgit2's default modes.
        check(git_odb_backend_loose(&loose, objects.c_str(), BestCompression, 1, 0, 0),
              "cannot open its objects");
        if (git_odb_add_backend(odb.get(), loose, AboveLibgit2s) < 0) {
            // When adding fails the database does not own the backend, so it is freed here;
            // check(-1) then throws. The unique_ptr drops only this handle, and the repository
            // keeps the database.
            loose->free(loose);
            check(-1, "cannot open its objects");
        }
    }

    // The writers' turn, on zorva/writer.lock: one store or release at a time.
    Turn writerTurn() const {
        const fs::path file = own() / "writer.lock";
        // The same file setUpForWriting made; O_CREAT makes it again if it was removed meanwhile.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
        if (fd < 0) failed(Failed, "cannot open " + file.string() + ": " + systemError(errno));
        // Turn now owns fd and closes it even when it throws.
        return Turn(fd, file, name);
    }

    // A ref move that a killed writer left half done leaves its lock file;
    // the marker names that ref. Run in the writer's turn, so no other writer
    // of ours can be moving it now.
    void finishInterruptedMove() {
        std::ifstream in(movingMarker());
        // No marker means the last writer finished its move, or never started one.
        if (!in) return;
        std::string ref;
        std::getline(in, ref);
        in.close();
        // Only a ref shaped like one the vault writes has its lock file removed, so any other text
        // in the marker removes nothing.
        if (isOurRef(ref)) {
            std::error_code ec;
            // git keeps a ref's lock beside it, e.g. DIR/refs/heads/machines/lathe.lock.
            fs::remove(dir / (ref + ".lock"), ec);
        }
        std::error_code ec;
        fs::remove(movingMarker(), ec);
    }

    static bool isOurRef(const std::string& ref) {
        // refs/heads/machines/lathe and refs/tags/released/lathe/3 pass; refs/heads/machines/a/b
        // and refs/tags/released/lathe/03 do not.
        if (ref.rfind(BranchPrefix, 0) == 0) return isMachineName(ref.substr(BranchPrefix.size()));
        if (ref.rfind(ReleasePrefix, 0) != 0) return false;
        const std::string rest = ref.substr(ReleasePrefix.size());
        const std::size_t slash = rest.find('/');
        return slash != std::string::npos && isMachineName(rest.substr(0, slash)) &&
               releaseNumber(rest.substr(slash + 1)) > 0;
    }

    // Moves a ref with git's lock, the marker telling a later writer which
    // lock is ours should this process die meanwhile. GIT_ELOCKED is waited
    // out for a while, then reported with the lock's path.
    template <class Move> int moveRef(const std::string& ref, Move move) {
        // The marker is written before the first attempt, so a crash during the move leaves it
        // naming the ref. If it cannot be written, the ref is never touched.
        if (const int e = writeSmallFile(movingMarker(), ref + "\n"))
            failed(Failed, "cannot write " + movingMarker().string() + ": " + systemError(e));
        const auto until = Steady::now() + RefLockWait;
        int rc = 0;
        // Only GIT_ELOCKED is retried, until RefLockWait. Any other code goes back at once to the
        // caller, which treats GIT_EMODIFIED and GIT_EEXISTS as races.
        while ((rc = move()) == GIT_ELOCKED && Steady::now() < until)
            std::this_thread::sleep_for(Retry);
        std::error_code ec;
        // The marker goes whatever the outcome, since this process holds no ref lock any more.
        fs::remove(movingMarker(), ec);
        if (rc == GIT_ELOCKED)
            failed(Failed, ref + " is locked: " + (dir / (ref + ".lock")).string() +
                               " exists, left by a git command that crashed? Remove it when "
                               "no git command is running in the vault");
        return rc;
    }

    std::optional<git_oid> head(const MachineName& m) const {
        git_oid id;
        const int rc = git_reference_name_to_id(&id, repo.get(), branchRef(m).c_str());
        // A missing branch is a normal "no such machine"; any other failure throws.
        if (rc == GIT_ENOTFOUND) return std::nullopt;
        check(rc, "cannot read the branch machines/" + m.str());
        return id;
    }
    git_oid existingHead(const MachineName& m) const {
        const auto id = head(m);
        if (!id)
            failed(NotFound, "no machine " + m.str() + " (no branch machines/" + m.str() + ")");
        return *id;
    }

    git::Commit commit(const git_oid& id) const {
        git_commit* c = nullptr;
        check(git_commit_lookup(&c, repo.get(), &id), "cannot read version " + git::hex(id));
        return git::Commit(c);
    }

    Version versionOf(const git_commit* c) const {
        Version v;
        v.id = git::hex(*git_commit_id(c));
        // The commit's time in seconds since the epoch; its time zone offset is dropped.
        v.time = git_commit_time(c);
        const char* message = git_commit_message(c);
        // A null message reads as empty, so every trailer field stays empty.
        readVersionMessage(message ? message : "", v);
        return v;
    }

    // The id of program.R74 in a version's tree; none when a commit made by
    // hand holds no such file.
    std::optional<git_oid> programId(const git_commit* c) const {
        git_tree* t = nullptr;
        check(git_commit_tree(&t, c),
              "cannot read the tree of version " + git::hex(*git_commit_id(c)));
        const git::Tree tree(t);
        const git_tree_entry* e = git_tree_entry_byname(tree.get(), ProgramFile);
        // A tree entry of that name that is not a blob, such as a folder, counts as no program.
        if (!e || git_tree_entry_type(e) != GIT_OBJECT_BLOB) return std::nullopt;
        return *git_tree_entry_id(e);
    }

    bool onBranch(const git_oid& head, const git_oid& id) const {
        if (git_oid_equal(&head, &id)) return true;
        // Returns 1 when head descends from id through any parents, 0 when it does not, and a
        // negative code on failure.
        const int rc = git_graph_descendant_of(repo.get(), &head, &id);
        check(rc, "cannot walk the history");
        return rc == 1;
    }

    // Refs below a prefix, by name.
    std::vector<std::string> refsUnder(const std::string& prefix) const {
        git_reference_iterator* it = nullptr;
        check(git_reference_iterator_glob_new(&it, repo.get(), (prefix + "*").c_str()),
              "cannot list " + prefix);
        const git::ReferenceIterator iterator(it);
        std::vector<std::string> names;
        const char* refName = nullptr;
        int rc = 0;
        while ((rc = git_reference_next_name(&refName, iterator.get())) == 0)
            if (std::string_view(refName).rfind(prefix, 0) == 0) names.emplace_back(refName);
        // GIT_ITEROVER is the normal end of the list; any other code fails.
        if (rc != GIT_ITEROVER) check(rc, "cannot list " + prefix);
        return names;
    }

    // Release numbers by machine name, from one pass over the tags.
    std::map<std::string, std::vector<int>> releaseNumbers(const std::string& prefix) const {
        std::map<std::string, std::vector<int>> out;
        for (const std::string& ref : refsUnder(prefix)) {
            // Both callers pass a prefix under ReleasePrefix, so rest is "NAME/N"; a deeper tag
            // such as released/lathe/3/x gives releaseNumber("3/x") = 0 and is skipped.
            const std::string rest = ref.substr(ReleasePrefix.size());
            const std::size_t slash = rest.find('/');
            if (slash == std::string::npos) continue;
            const std::string machine = rest.substr(0, slash);
            const int n = releaseNumber(rest.substr(slash + 1));
            if (isMachineName(machine) && n > 0) out[machine].push_back(n);
        }
        for (auto& [machine, numbers] : out)
            std::sort(numbers.begin(), numbers.end());
        return out;
    }
    std::vector<int> releaseNumbers(const MachineName& m) const {
        // The prefix ends in '/', so lathe does not pick up lathe2's tags; operator[] yields an
        // empty vector for a machine without releases.
        auto all = releaseNumbers(ReleasePrefix + m.str() + "/");
        return all[m.str()];
    }

    // Release n of the machine: the tag's record and the version it names.
    std::optional<Release> release(const MachineName& m, int n) const {
        const std::string ref = "refs/tags/" + releaseTagName(m, n);
        git_reference* r = nullptr;
        const int rc = git_reference_lookup(&r, repo.get(), ref.c_str());
        if (rc == GIT_ENOTFOUND) return std::nullopt;
        check(rc, "cannot read " + ref);
        const git::Reference reference(r);
        git_object* o = nullptr;
        // Peeling reaches the commit through an annotated tag and also when the ref points
        // straight at a commit.
        check(git_reference_peel(&o, reference.get(), GIT_OBJECT_COMMIT),
              "cannot read the version " + ref + " names");
        const git::Object target(o);
        Release out;
        out.number = n;
        out.versionId = git::hex(*git_object_id(target.get()));
        git_tag* t = nullptr;
        // For a tag ref that points straight at a commit this lookup fails; the error is cleared
        // and the release keeps time 0 and empty user, host and reason.
        if (git_tag_lookup(&t, repo.get(), git_reference_target(reference.get())) == 0) {
            const git::Tag tag(t);
            if (const git_signature* tagger = git_tag_tagger(tag.get()))
                out.time = tagger->when.time;
            const char* message = git_tag_message(tag.get());
            readReleaseMessage(message ? message : "", out);
        } else {
            git_error_clear();
        }
        return out;
    }

    std::map<std::string, std::vector<int>> releasesByVersion(const MachineName& m) const {
        std::map<std::string, std::vector<int>> out;
        for (const int n : releaseNumbers(m))
            if (const auto r = release(m, n)) out[r->versionId].push_back(n);
        return out;
    }

    std::optional<std::int64_t> lastBackup(const MachineName& m) const {
        struct stat st {};
        // The last backup is the file's modification time, not its content; a missing file means
        // no backup was recorded.
        if (::stat(lastBackupFile(m).c_str(), &st) != 0) return std::nullopt;
        return static_cast<std::int64_t>(st.st_mtim.tv_sec);
    }

    void recordBackup(const MachineName& m, std::int64_t when) const {
        const fs::path file = lastBackupFile(m);
        // No O_TRUNC and nothing is written: the file stays empty, and futimens sets both its
        // access and modification times to when, in whole seconds.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0664);
        const timespec times[2] = {{static_cast<std::time_t>(when), 0},
                                   {static_cast<std::time_t>(when), 0}};
        // errno is read before close, which could change it.
        const int e = fd < 0 || ::futimens(fd, times) != 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        if (e)
            failed(Failed, "cannot record the backup in " + file.string() + ": " + systemError(e));
    }

    git::Signature signature(const std::string& user, const std::string& host,
                             std::int64_t when) const {
        git_signature* s = nullptr;
        // The email is user@host, stamped at when with the local UTC offset of that moment. The
        // error is BadInput because both names come from the caller.
        check(git_signature_new(&s, user.c_str(), (user + "@" + host).c_str(), when,
                                utcOffsetMinutes(when)),
              "cannot sign as " + user + "@" + host, BadInput);
        return git::Signature(s);
    }

    MachineStatus statusOf(const MachineName& m, const git_oid& headId,
                           const std::vector<int>& releases, std::int64_t now) const {
        MachineStatus s;
        s.machine = m.str();
        s.now = now;
        const git::Commit headCommit = commit(headId);
        s.head = versionOf(headCommit.get());
        s.lastBackup = lastBackup(m);
        // With no release, or a newest release whose tag vanished, status has no released version
        // and drift stays false.
        if (releases.empty()) return s;
        s.released = release(m, releases.back());
        if (!s.released) return s;
        // Every release tag is read again, so head.releases lists each release that names the
        // head, oldest first.
        for (const int n : releases)
            if (const auto r = release(m, n); r && r->versionId == s.head.id)
                s.head.releases.push_back(n);
        git_oid releasedId;
        git_oid_fromstr(&releasedId, s.released->versionId.c_str());
        const git::Commit releasedCommit = commit(releasedId);
        // Drift compares the program blobs, not the commits: a head stored after the release but
        // holding the same bytes is not drift, and two versions without a program count as equal.
        s.drift = !sameId(programId(headCommit.get()), programId(releasedCommit.get()));
        return s;
    }

    std::int64_t now() const { return clock ? clock() : systemNow(); }
};

Vault::Vault(const fs::path& dir, Mode mode, Clock clock) : impl_(std::make_unique<Impl>()) {
    // libgit2 must be set up before open makes its first call.
    git::init();
    impl_->dir = dir;
    impl_->name = "vault " + dir.string();
    impl_->clock = std::move(clock);
    impl_->open(mode);
}

Vault::~Vault() = default;

const fs::path& Vault::dir() const {
    return impl_->dir;
}

Stored Vault::store(const MachineName& machine, std::string_view program, const StoreInfo& info) {
    Impl& v = *impl_;
    const StoreInfo checked = checkedStoreInfo(info);
    // An empty program is refused; this check and the size check run before the writers' turn is
    // taken.
    if (program.empty()) v.failed(BadInput, "cannot store an empty program for " + machine.str());
    if (program.size() > MaxProgramBytes)
        v.failed(BadInput, "cannot store " + std::to_string(program.size()) + " bytes for " +
                               machine.str() + ": a program holds at most " +
                               std::to_string(MaxProgramBytes));
    git_oid blobId;
    // git_odb_hash computes the blob's id without writing it, so an unchanged program is spotted
    // without adding an object.
    v.check(git_odb_hash(&blobId, program.data(), program.size(), GIT_OBJECT_BLOB),
            "cannot hash the program");
    const std::string ref = branchRef(machine);
    const std::string what = "cannot store a version of " + machine.str();
    // The time is read once, before waiting for the turn, so the commit's signature and the backup
    // record share it.
    const std::int64_t when = v.now();

    // Held until store returns, so the head read below cannot be moved by another writer of ours.
    const Turn turn = v.writerTurn();
    v.finishInterruptedMove();
    for (int race = 0;; ++race) {
        if (race == Races)
            v.failed(Failed,
                     what + ": its branch " + ref + " changed " + std::to_string(Races) +
                         " times while being moved, or cannot be made: " + git::lastMessage());
        const std::optional<git_oid> head = v.head(machine);
        std::optional<git::Commit> parent;
        if (head) {
            parent.emplace(v.commit(*head));
            // Same bytes as the head: no commit is made and store returns false with the head
            // version. A backup still records its time.
            if (sameId(v.programId(parent->get()), blobId)) {
                if (checked.action == Action::Backup) v.recordBackup(machine, when);
                return {false, v.versionOf(parent->get())};
            }
        }
        git_oid written;
        v.check(git_blob_create_from_buffer(&written, v.repo.get(), program.data(), program.size()),
                what);
        git_treebuilder* b = nullptr;
        // A fresh tree with program.R74 alone, so any other file a hand-made parent commit held is
        // not carried over.
        v.check(git_treebuilder_new(&b, v.repo.get(), nullptr), what);
        const git::TreeBuilder builder(b);
        v.check(git_treebuilder_insert(nullptr, builder.get(), ProgramFile, &written,
                                       GIT_FILEMODE_BLOB),
                what);
        git_oid treeId;
        v.check(git_treebuilder_write(&treeId, builder.get()), what);
        git_tree* t = nullptr;
        v.check(git_tree_lookup(&t, v.repo.get(), &treeId), what);
        const git::Tree tree(t);
        const git::Signature sig = v.signature(checked.user, checked.host, when);
        const std::string message =
            versionMessage(machine, checked, commentText(program), sha256Hex(program));
        // With no branch yet the commit is a root: its parent count is 0 and the null entry is
        // never read.
        const git_commit* parents[1] = {parent ? parent->get() : nullptr};
        git_oid commitId;
        // A null ref name writes the commit without moving any ref; moveRef moves the branch
        // afterwards.
        v.check(git_commit_create(&commitId, v.repo.get(), nullptr, sig.get(), sig.get(), nullptr,
                                  message.c_str(), tree.get(), parent ? 1 : 0, parents),
                what);
        const std::string log = std::string(actionName(checked.action)) + " " + machine.str();
        const int rc = v.moveRef(ref, [&] {
            git_reference* r = nullptr;
            // create_matching replaces the branch only while it still points at head, else
            // GIT_EMODIFIED. Plain create with force 0 gives GIT_EEXISTS when the branch appeared
            // meanwhile. Either way the loop reads the new head and stores on it, leaving this
            // commit unreferenced.
            const int code = head ? git_reference_create_matching(&r, v.repo.get(), ref.c_str(),
                                                                  &commitId, 1, &*head, log.c_str())
                                  : git_reference_create(&r, v.repo.get(), ref.c_str(), &commitId,
                                                         0, log.c_str());
            git_reference_free(r);
            return code;
        });
        // Another writer moved the branch since it was read: store on its head.
        if (rc == GIT_EMODIFIED || rc == GIT_EEXISTS) continue;
        v.check(rc, what);
        // The backup is recorded only after the branch has moved; if that fails the error names
        // the commit, which stays stored.
        if (checked.action == Action::Backup) {
            try {
                v.recordBackup(machine, when);
            } catch (const Error& e) {
                fail(e.number(),
                     e.description() + " (the version " + git::hex(commitId) + " is stored)");
            }
        }
        // The commit is read back so the returned version carries its trailers as git parses them.
        return {true, v.versionOf(v.commit(commitId).get())};
    }
}

std::vector<MachineName> Vault::machines() const {
    std::vector<MachineName> out;
    for (const std::string& ref : impl_->refsUnder(BranchPrefix)) {
        const std::string name = ref.substr(BranchPrefix.size());
        // Branches under machines/ whose names are not machine names are skipped.
        if (isMachineName(name)) out.emplace_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Version> Vault::log(const MachineName& machine, std::size_t max) const {
    const Impl& v = *impl_;
    const git_oid head = v.existingHead(machine);
    const auto releases = v.releasesByVersion(machine);
    git_revwalk* w = nullptr;
    v.check(git_revwalk_new(&w, v.repo.get()), "cannot walk the history");
    const git::Revwalk walk(w);
    const std::string walking =
        "cannot walk the history of " + machine.str() + " back from " + git::hex(head);
    v.check(git_revwalk_push(walk.get(), &head), walking);
    // Only first parents are followed, so a merge made by hand adds one version, not the merged-in
    // history.
    git_revwalk_simplify_first_parent(walk.get());
    std::vector<Version> out;
    git_oid id;
    int rc = 0;
    // max 0 means no limit; with max 3 the walk stops after three versions.
    while ((max == 0 || out.size() < max) && (rc = git_revwalk_next(&id, walk.get())) == 0) {
        out.push_back(v.versionOf(v.commit(id).get()));
        if (const auto it = releases.find(out.back().id); it != releases.end())
            out.back().releases = it->second;
    }
    if (rc != 0 && rc != GIT_ITEROVER) v.check(rc, walking);
    return out;
}

Version Vault::version(const MachineName& machine, std::string_view revision) const {
    const Impl& v = *impl_;
    const Revision r = parseRevision(revision);
    const git_oid head = v.existingHead(machine);
    git_oid id = head;
    switch (r.kind) {
    case Revision::Kind::Head:
        // head~N follows first parents N times. With versions A then B, head~2 reaches A at i = 1,
        // finds no parent and reports "has only 2 versions".
        for (unsigned i = 0; i < r.back; ++i) {
            const git::Commit c = v.commit(id);
            if (git_commit_parentcount(c.get()) == 0)
                v.failed(NotFound, machine.str() + " has only " + std::to_string(i + 1) +
                                       (i == 0 ? " version" : " versions") + ": no head~" +
                                       std::to_string(r.back));
            id = *git_commit_parent_id(c.get(), 0);
        }
        break;
    case Revision::Kind::Released: {
        const std::vector<int> numbers = v.releaseNumbers(machine);
        if (numbers.empty()) v.failed(NotFound, machine.str() + " has no release");
        // released with number 0 resolves to the newest release, the last of the sorted numbers.
        const int n = r.number ? static_cast<int>(r.number) : numbers.back();
        const auto release = v.release(machine, n);
        if (!release) v.failed(NotFound, machine.str() + " has no release " + std::to_string(n));
        git_oid_fromstr(&id, release->versionId.c_str());
        break;
    }
    case Revision::Kind::Id: {
        git_oid prefix;
        v.check(git_oid_fromstrn(&prefix, r.id.c_str(), r.id.size()), "bad id " + r.id, BadInput);
        git_object* o = nullptr;
        // The prefix is looked up in the whole repository, which is why the branch check below
        // rejects another machine's commits.
        const int rc =
            git_object_lookup_prefix(&o, v.repo.get(), &prefix, r.id.size(), GIT_OBJECT_COMMIT);
        if (rc == GIT_ENOTFOUND) v.failed(NotFound, "no version " + r.id + " of " + machine.str());
        if (rc == GIT_EAMBIGUOUS)
            v.failed(BadInput, "the id " + r.id + " is the start of several; give more digits");
        v.check(rc, "cannot read version " + r.id);
        const git::Object object(o);
        id = *git_object_id(object.get());
        break;
    }
    }
    // Every kind ends here, so a release tag pointing off the branch is refused as well.
    if (!v.onBranch(head, id))
        v.failed(NotFound, git::hex(id) + " is not a version of " + machine.str());
    Version out = v.versionOf(v.commit(id).get());
    if (const auto releases = v.releasesByVersion(machine); releases.count(out.id))
        out.releases = releases.at(out.id);
    return out;
}

std::string Vault::program(const MachineName& machine, const Version& version) const {
    const Impl& v = *impl_;
    git_oid id;
    // Only a full 40-digit id is taken here, unlike the short prefixes version accepts.
    if (version.id.size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, version.id.c_str()) != 0)
        v.failed(BadInput, "'" + printable(version.id) + "' is not a version's id");
    // The id must be on this machine's branch; an id from another machine gives NotFound.
    if (!v.onBranch(v.existingHead(machine), id))
        v.failed(NotFound, version.id + " is not a version of " + machine.str());
    const git::Commit c = v.commit(id);
    const auto blobId = v.programId(c.get());
    if (!blobId)
        v.failed(Failed,
                 "version " + version.id + " of " + machine.str() + " holds no " + ProgramFile);
    git_blob* b = nullptr;
    v.check(git_blob_lookup(&b, v.repo.get(), &*blobId),
            "cannot read the program of version " + version.id);
    const git::Blob blob(b);
    // The bytes are copied into a string while the blob is still held, since blob frees it at the
    // end of this scope.
    return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                       static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

Release Vault::release(const MachineName& machine, std::string_view revision,
                       const ReleaseInfo& info) {
    Impl& v = *impl_;
    const ReleaseInfo checked = checkedReleaseInfo(info);
    // The revision is resolved after the turn is taken, so a store that was running finishes first
    // and head means its result.
    const Turn turn = v.writerTurn();
    v.finishInterruptedMove();
    const Version target = version(machine, revision);
    git_oid id;
    git_oid_fromstr(&id, target.id.c_str());
    git_object* o = nullptr;
    v.check(git_object_lookup(&o, v.repo.get(), &id, GIT_OBJECT_COMMIT),
            "cannot read version " + target.id);
    const git::Object object(o);
    const std::int64_t when = v.now();
    const git::Signature sig = v.signature(checked.user, checked.host, when);
    const std::vector<int> numbers = v.releaseNumbers(machine);
    // The next number is the newest plus one, or 1 for a machine's first release.
    int n = numbers.empty() ? 1 : numbers.back() + 1;
    // n and race rise together: each GIT_EEXISTS moves on to the next number, e.g. from 4 to 5.
    for (int race = 0;; ++n, ++race) {
        if (race == Races)
            v.failed(Failed, "cannot release version " + target.id + " of " + machine.str() +
                                 ": the tags released/" + machine.str() + "/" +
                                 std::to_string(n - Races) + " to " + std::to_string(n) +
                                 " exist or cannot be made: " + git::lastMessage());
        const std::string tagName = releaseTagName(machine, n);
        const std::string message = releaseMessage(machine, n, checked, target.comment);
        git_oid tagId;
        const int rc = v.moveRef("refs/tags/" + tagName, [&] {
            // force 0 makes git_tag_create return GIT_EEXISTS when the tag is already there,
            // instead of replacing it.
            return git_tag_create(&tagId, v.repo.get(), tagName.c_str(), object.get(), sig.get(),
                                  message.c_str(), 0);
        });
        // Another process took this number meanwhile: the next one is ours.
        if (rc == GIT_EEXISTS) continue;
        v.check(rc, "cannot release version " + target.id + " of " + machine.str());
        // The result is built from what was written here, not read back from the tag.
        return {n, target.id, when, checked.user, checked.host, checked.reason};
    }
}

MachineStatus Vault::status(const MachineName& machine) const {
    const Impl& v = *impl_;
    return v.statusOf(machine, v.existingHead(machine), v.releaseNumbers(machine), v.now());
}

std::vector<MachineStatus> Vault::status() const {
    const Impl& v = *impl_;
    const std::int64_t now = v.now();
    // One listing of every release tag serves all machines; releases[m] is an empty vector for a
    // machine without releases.
    auto releases = v.releaseNumbers(ReleasePrefix);
    std::vector<MachineStatus> out;
    for (const MachineName& m : machines())
        if (const auto head = v.head(m))
            out.push_back(v.statusOf(m, *head, releases[m.str()], now));
    return out;
}

Comparison Vault::compare(const MachineName& machine, std::string_view a,
                          std::string_view b) const {
    const Version va = version(machine, a);
    const Version vb = version(machine, b);
    Comparison c = comparePrograms(program(machine, va), program(machine, vb));
    // a and b are set after comparing, so they hold the versions the revisions resolved to.
    c.a = va;
    c.b = vb;
    return c;
}

namespace {

// The refs the remote refused, and how often libgit2 asked for credentials.
struct PushState {
    std::vector<std::string> refused;
    int credentialAsks = 0;
};

int onPushUpdate(const char* ref, const char* status, void* payload) {
    // A non-null status means the remote refused that ref. Returning 0 lets the push go on, so
    // every refused ref is collected and reported together.
    if (status)
        static_cast<PushState*>(payload)->refused.push_back(std::string(ref) + " (" + status + ")");
    return 0;
}

// Over ssh the agent's keys, once; nothing is ever asked for.
int onCredentials(git_credential** out, const char*, const char* user, unsigned int allowed,
                  void* payload) {
    auto* state = static_cast<PushState*>(payload);
    // Only the first request gets the agent's key. Later requests get GIT_PASSTHROUGH, meaning no
    // credential from this callback, so a key the server rejects is never retried.
    if ((allowed & GIT_CREDENTIAL_SSH_KEY) && user && state->credentialAsks++ == 0)
        return git_credential_ssh_key_from_agent(out, user);
    return GIT_PASSTHROUGH;
}

} // namespace

void Vault::push(const MachineName& machine, const std::string& remoteName) {
    Impl& v = *impl_;
    int valid = 0;
    if (git_remote_name_is_valid(&valid, remoteName.c_str()) < 0 || !valid)
        v.failed(BadInput, "'" + printable(remoteName) + "' is not a remote's name");
    // Throws NotFound when the machine has no branch, before any network traffic.
    v.existingHead(machine);
    git_remote* r = nullptr;
    const int found = git_remote_lookup(&r, v.repo.get(), remoteName.c_str());
    if (found == GIT_ENOTFOUND)
        v.failed(PushFailed, "no remote '" + remoteName + "' to push to (git -C " + v.dir.string() +
                                 " remote add " + remoteName + " URL)");
    v.check(found, "cannot read the remote " + remoteName, PushFailed);
    const git::Remote remote(r);
    const std::string url = git_remote_url(remote.get()) ? git_remote_url(remote.get()) : "";
    // Each refspec pushes a ref to the same name without '+', so it is not forced and the remote
    // can refuse one that does not fast-forward.
    std::vector<std::string> specs{branchRef(machine) + ":" + branchRef(machine)};
    for (const int n : v.releaseNumbers(machine)) {
        const std::string ref = "refs/tags/" + releaseTagName(machine, n);
        specs.push_back(ref + ":" + ref);
    }
    // git_strarray needs char pointers; they point into specs, which outlives the push.
    std::vector<char*> pointers;
    for (std::string& s : specs)
        pointers.push_back(s.data());
    const git_strarray refspecs{pointers.data(), pointers.size()};
    PushState state;
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks.push_update_reference = onPushUpdate;
    options.callbacks.credentials = onCredentials;
    options.callbacks.payload = &state;
    const std::string to = remoteName + " (" + url + ")";
    v.check(git_remote_push(remote.get(), &refspecs, &options),
            "cannot push machines/" + machine.str() + " and its releases to " + to, PushFailed);
    // A push the transport completed can still have refused refs; those are reported by name as
    // PushFailed.
    if (!state.refused.empty()) {
        std::string refs;
        for (const std::string& s : state.refused)
            refs += (refs.empty() ? "" : ", ") + s;
        v.failed(PushFailed, to + " refused " + refs);
    }
}

} // namespace zorva::vault
