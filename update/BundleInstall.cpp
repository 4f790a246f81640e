#include "update/BundleInstall.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/Log.h"
#include "base/UniqueFd.h"
#include "base/Paths.h"
#include "update/MoveItem.h"

namespace fs = std::filesystem;

namespace folvane {

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;
constexpr std::size_t kBlocksPerPoint = 4;

void Reach(const InstallPoint& at, const char* name) {
    if (at) at(name);
}

std::string ErrnoText(int error) { return std::strerror(error); }

void RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Syncs a file or a folder (without following a link). False when it cannot.
bool SyncPath(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    return ::fsync(fd.get()) == 0;
}

void SyncParent(const std::string& path) { SyncPath(fs::path(path).parent_path().string()); }

// Copies a regular file to a new path with its mode, synced. Done, else why not.
Done CopyFile(const std::string& from, const std::string& to, mode_t mode, const InstallPoint& at) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return Failure(ErrnoText(errno));
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return Failure(ErrnoText(errno));
    std::vector<char> buffer(kCopyBlock);
    std::optional<std::string> failure;
    for (std::size_t blocks = 1;; ++blocks) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failure = ErrnoText(errno);
        if (n <= 0) break;
        for (ssize_t done = 0; done < n && !failure;) {
            ssize_t w = ::write(out.get(), buffer.data() + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) failure = ErrnoText(errno);
            else done += w;
        }
        if (failure) break;
        if (blocks % kBlocksPerPoint == 0) Reach(at, "copy");
    }
    if (!failure && ::fchmod(out.get(), mode & 07777) != 0) failure = ErrnoText(errno);
    if (!failure && ::fsync(out.get()) != 0) failure = ErrnoText(errno);
    if (out.close() != 0 && !failure) failure = ErrnoText(errno);
    in.reset();
    if (failure) return Failure(*failure);
    return Done();
}

// Copies the folder tree (folders, files with their modes, links as links) to a new path, every
// file and folder synced. Done, else why not.
Done CopyTree(const std::string& from, const std::string& to, const InstallPoint& at) {
    struct Folder {
        std::string path;
        mode_t mode;
    };
    struct stat top {};
    if (::lstat(from.c_str(), &top) != 0) return Failure(ErrnoText(errno));
    if (!S_ISDIR(top.st_mode)) return Failure(ErrnoText(ENOTDIR));
    if (::mkdir(to.c_str(), 0700) != 0) return Failure(ErrnoText(errno));
    std::vector<Folder> folders{{to, top.st_mode}};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec), end; it != end; it.increment(ec)) {
        if (ec) return Failure(ec.message());
        const std::string source = it->path().string();
        const std::string target = (fs::path(to) / it->path().lexically_relative(from)).string();
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0) return Failure(ErrnoText(errno));
        if (S_ISDIR(st.st_mode)) {
            if (::mkdir(target.c_str(), 0700) != 0) return Failure(ErrnoText(errno));
            folders.push_back({target, st.st_mode});
        } else if (S_ISLNK(st.st_mode)) {
            fs::create_symlink(fs::read_symlink(source, ec), target, ec);
            if (ec) return Failure(ec.message());
        } else if (S_ISREG(st.st_mode)) {
            if (Done copied = CopyFile(source, target, st.st_mode, at); !copied) return copied;
            Reach(at, "copy");
        } else {
            return Failure("not a folder, file or link: " + source);
        }
    }
    if (ec) return Failure(ec.message());
    // The deepest folders first, so that each one's entries are on disk before it is synced.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        if (::chmod(f->path.c_str(), f->mode & 07777) != 0) return Failure(ErrnoText(errno));
        if (!SyncPath(f->path)) return Failure(ErrnoText(errno));
    }
    return Done();
}

// Exchanges two paths in one step; false with errno set when it cannot.
bool Exchange(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#else
    errno = ENOSYS;
    return false;
#endif
}

// The errors of a file system (or a kernel) that cannot exchange two paths.
bool CannotExchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EXDEV; }

std::string OrQuestionMark(const std::string& description) { return description.empty() ? "?" : description; }

}  // namespace

std::string PartialBundle(const std::string& bundle) { return bundle + ".partial"; }
std::string StagedBundle(const std::string& bundle) { return bundle + ".staged"; }

Done StageBundle(const std::string& candidate, const std::string& bundle, const InstallPoint& at) {
    const std::string partial = PartialBundle(bundle), staged = StagedBundle(bundle);
    RemoveTree(partial);
    RemoveTree(staged);
    Reach(at, "staging");
    Done copied = CopyTree(candidate, partial, at);
    if (copied) {
        SyncParent(partial);
        Reach(at, "synced");
        // The staged name is given only to a whole copy.
        if (::rename(partial.c_str(), staged.c_str()) != 0) copied = Failure(ErrnoText(errno));
    }
    if (!copied) {
        RemoveTree(partial);
        return copied;
    }
    SyncParent(staged);
    Reach(at, "staged");
    return Done();
}

Done SwapInStagedBundle(const std::string& bundle, Trash& trash, const InstallPoint& at) {
    const std::string staged = StagedBundle(bundle);
    const std::string installFailed = "could not install the new app: ";
    const std::string asideFailed = "could not move the old app aside: ";
    if (!PathExists(bundle, Links::AsThemselves)) {
        if (::rename(staged.c_str(), bundle.c_str()) != 0) return Failure(installFailed + ErrnoText(errno));
        SyncParent(bundle);
        Reach(at, "exchanged");
        return Done();
    }
    if (Exchange(staged, bundle)) {
        SyncParent(bundle);
        Reach(at, "exchanged");
        // The staged name now holds the old bundle.
        auto trashed = trash.moveToTrash(staged);
        if (!trashed) {
            // The old one comes back, in one step again; should even that fail, the new one stays.
            const bool undone = Exchange(staged, bundle);
            SyncParent(bundle);
            RemoveTree(staged);
            if (undone) return Failure(asideFailed + OrQuestionMark(trashed.error()));
            return Done();
        }
        Reach(at, "trashed");
        if (trashed.value()) trash.erase(*trashed.value());
        Reach(at, "erased");
        return Done();
    }
    if (int error = errno; !CannotExchange(error)) {
        RemoveTree(staged);
        return Failure(installFailed + ErrnoText(error));
    }
    // A file system without the exchange: the old bundle to the trash, then the staged one into its
    // place (a start between the two finishes the install).
    auto trashed = trash.moveToTrash(bundle);
    if (!trashed) {
        RemoveTree(staged);
        return Failure(asideFailed + OrQuestionMark(trashed.error()));
    }
    Reach(at, "trashed");
    if (Done moved = MoveItem(staged, bundle); !moved) {
        if (trashed.value()) trash.putBack(*trashed.value(), bundle);
        RemoveTree(staged);
        return Failure(installFailed + OrQuestionMark(moved.error()));
    }
    SyncParent(bundle);
    Reach(at, "exchanged");
    if (trashed.value()) trash.erase(*trashed.value());
    Reach(at, "erased");
    return Done();
}

UniqueFd LockFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
    return fd;
}

UniqueFd LockBundleFolder(const std::string& bundle) { return LockFolder(fs::path(bundle).parent_path().string()); }

namespace {

void RecoverBundle(const std::string& bundle) {
    const UniqueFd lock = LockBundleFolder(bundle);
    if (!lock) return;  // another process is updating it (or there is nothing to look at)
    const std::string partial = PartialBundle(bundle), staged = StagedBundle(bundle);
    if (PathExists(partial, Links::AsThemselves)) {
        RemoveTree(partial);
        SparLog("update: removed the half-copied bundle %@", partial);
    }
    if (PathExists(staged, Links::AsThemselves) && PathExists(bundle, Links::AsThemselves)) {
        RemoveTree(staged);
        SparLog("update: removed the bundle left beside this one, %@", staged);
    } else if (PathExists(staged, Links::AsThemselves)) {
        if (::rename(staged.c_str(), bundle.c_str()) == 0) {
            SyncParent(bundle);
            SparLog("update: finished the interrupted install of %@", bundle);
        } else {
            SparLog("update: could not finish the interrupted install of %@: %@", bundle, ErrnoText(errno));
        }
    }
}

}  // namespace

void RecoverInterruptedUpdate(const std::string& bundle, const std::string& temp) {
    RecoverBundle(bundle);
    std::error_code ec;
    const uid_t self = ::getuid();
    for (fs::directory_iterator it(temp.empty() ? "." : temp, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind(kWorkingFolderPrefix, 0) != 0) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != self) continue;
        UniqueFd held = LockFolder(it->path().string());
        if (!held) continue;  // an update that runs
        RemoveTree(it->path().string());
        held.reset();
        SparLog("update: removed the working folder of an update that did not end, %@", it->path().string());
    }
}

}  // namespace folvane
