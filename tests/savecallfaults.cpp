// The stand-ins for the system calls of a settings save, and what they read
// to tell the save's own new file from every other caller's.
#include "savecallfaults.h"

#include <QByteArrayList>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<SaveCallFaults *> saveCallFaults{nullptr};

bool isSavesOwnName(const char *name)
{
    static constexpr char prefix[] = ".settings-";
    const char *const base = std::strrchr(name, '/');
    return std::strncmp(base ? base + 1 : name, prefix, sizeof prefix - 1) == 0;
}

// Whether descriptor is open on the save's new file.
bool isSavesOwnFile(int descriptor)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    return isSavesOwnName(path);
}

// Whether a descriptor other than an O_PATH one is open in this process on
// the file that name in folder holds, as /proc/self/fdinfo tells.
bool isOpenInProcess(int folder, const char *name)
{
    struct stat file;
    if (::fstatat(folder, name, &file, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    DIR *const descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    bool open = false;
    while (const dirent *entry = ::readdir(descriptors)) {
        const int descriptor = std::atoi(entry->d_name);
        struct stat status;
        if (entry->d_name[0] == '.' || descriptor == ::dirfd(descriptors)
            || ::fstat(descriptor, &status) != 0 || status.st_dev != file.st_dev
            || status.st_ino != file.st_ino)
            continue;
        char infoName[64];
        std::snprintf(infoName, sizeof infoName, "/proc/self/fdinfo/%d", descriptor);
        // The open flags, in octal.
        QFile info(QString::fromLatin1(infoName));
        const QByteArrayList fields
                = info.open(QIODevice::ReadOnly) ? info.readAll().split('\n') : QByteArrayList();
        const auto flagsField
                = std::find_if(fields.cbegin(), fields.cend(),
                               [](const QByteArray &field) { return field.startsWith("flags:"); });
        bool ok = false;
        const uint flags = flagsField == fields.cend()
                ? 0
                : flagsField->mid(int(sizeof "flags:") - 1).trimmed().toUInt(&ok, 8);
        if (!ok || (flags & O_PATH) == 0)
            open = true;
    }
    ::closedir(descriptors);
    return open;
}

// Whether a call on the save's file, name in folder, fails as on an SMB
// share because the file is open; sets errno then.
bool busy(SaveCallFaults *faults, int folder, const char *name)
{
    if (!faults->busyWhileOpen)
        return false;
    ++faults->openChecks;
    if (!isOpenInProcess(folder, name))
        return false;
    errno = EBUSY;
    return true;
}

// Runs the next step of the other program before a rename or link of the
// save's own file.
void runNextStep(SaveCallFaults *faults, const char *from)
{
    if (faults && isSavesOwnName(from) && faults->nameChanges < faults->beforeNameChanges.size()) {
        const int saved = errno;
        faults->beforeNameChanges[faults->nameChanges++]();
        errno = saved;
    }
}

} // namespace

InjectedSaveCalls::InjectedSaveCalls(SaveCallFaults &faults)
{
    saveCallFaults = &faults;
}

InjectedSaveCalls::~InjectedSaveCalls()
{
    saveCallFaults = nullptr;
}

// Linked into the test program, these come before the C library's for
// every caller in it, the save's calls among them; they pass every call on
// unchanged unless a test has put faults into the save.
extern "C" int fsync(int descriptor)
{
    using Sync = int (*)(int);
    static const auto realFsync = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fsync"));
    SaveCallFaults *const faults = saveCallFaults;
    if (faults && faults->failSync && isSavesOwnFile(descriptor)
        && faults->failSync.exchange(false)) {
        errno = EIO;
        return -1;
    }
    return realFsync(descriptor);
}

extern "C" int close(int descriptor)
{
    using Close = int (*)(int);
    static const auto realClose = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "close"));
    SaveCallFaults *const faults = saveCallFaults;
    const bool fail = faults && faults->failClose && isSavesOwnFile(descriptor)
            && faults->failClose.exchange(false);
    // Closed all the same, as Linux does when a file system fails here.
    const int result = realClose(descriptor);
    if (!fail)
        return result;
    errno = EIO;
    return -1;
}

extern "C" int fchmod(int descriptor, mode_t mode)
{
    using Chmod = int (*)(int, mode_t);
    static const auto realFchmod = reinterpret_cast<Chmod>(::dlsym(RTLD_NEXT, "fchmod"));
    SaveCallFaults *const faults = saveCallFaults;
    if (faults && faults->chmodError != 0 && isSavesOwnFile(descriptor)) {
        errno = faults->chmodError.exchange(0);
        return -1;
    }
    return realFchmod(descriptor, mode);
}

extern "C" int renameat2(int fromFolder, const char *from, int toFolder, const char *to,
                         unsigned int flags)
{
    using Rename = int (*)(int, const char *, int, const char *, unsigned int);
    static const auto realRenameat2 = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat2"));
    SaveCallFaults *const faults = saveCallFaults;
    runNextStep(faults, from);
    if (!faults || !isSavesOwnName(from))
        return realRenameat2(fromFolder, from, toFolder, to, flags);
    const int refusal = (flags & RENAME_EXCHANGE) != 0 ? faults->exchangeError
            : (flags & RENAME_NOREPLACE) != 0          ? faults->noReplaceError
                                                       : 0;
    if (refusal != 0) {
        ++faults->refusedRenames;
        errno = refusal;
        return -1;
    }
    if (busy(faults, fromFolder, from))
        return -1;
    return realRenameat2(fromFolder, from, toFolder, to, flags);
}

extern "C" int renameat(int fromFolder, const char *from, int toFolder, const char *to)
{
    using Rename = int (*)(int, const char *, int, const char *);
    static const auto realRenameat = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "renameat"));
    using Unlink = int (*)(int, const char *, int);
    static const auto realUnlinkat = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlinkat"));
    SaveCallFaults *const faults = saveCallFaults;
    if (faults && isSavesOwnName(from) && busy(faults, fromFolder, from)) {
        // The server has removed what stood at the name before it refuses.
        realUnlinkat(toFolder, to, 0);
        errno = EBUSY;
        return -1;
    }
    return realRenameat(fromFolder, from, toFolder, to);
}

extern "C" int unlinkat(int folder, const char *name, int flags)
{
    using Unlink = int (*)(int, const char *, int);
    static const auto realUnlinkat = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlinkat"));
    SaveCallFaults *const faults = saveCallFaults;
    if (faults && isSavesOwnName(name) && busy(faults, folder, name))
        return -1;
    return realUnlinkat(folder, name, flags);
}

extern "C" int linkat(int fromFolder, const char *from, int toFolder, const char *to, int flags)
{
    using Link = int (*)(int, const char *, int, const char *, int);
    static const auto realLinkat = reinterpret_cast<Link>(::dlsym(RTLD_NEXT, "linkat"));
    SaveCallFaults *const faults = saveCallFaults;
    runNextStep(faults, from);
    if (!faults || !isSavesOwnName(from))
        return realLinkat(fromFolder, from, toFolder, to, flags);
    ++faults->links;
    if (faults->linkError != 0) {
        errno = faults->linkError;
        return -1;
    }
    if (busy(faults, fromFolder, from))
        return -1;
    return realLinkat(fromFolder, from, toFolder, to, flags);
}
