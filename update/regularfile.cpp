#include "regularfile.h"

#include <QtCore/QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

RegularFile::Fault faultOfOpen(int error, const QByteArray &path)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return RegularFile::DoesNotExist;
    case ELOOP:
        return RegularFile::SymlinkLoop;
    case EACCES: {
        // Only telling the two apart: the file's status needs no right on the
        // file itself, only the right to search every folder on the way.
        struct stat status;
        if (::stat(path.constData(), &status) != 0 && errno == EACCES)
            return RegularFile::FolderNotSearchable;
        return RegularFile::NoReadPermission;
    }
    case EPERM:
        return RegularFile::NoReadPermission;
    default:
        return RegularFile::OpenFailed;
    }
}

} // namespace

RegularFile::RegularFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // A NUL would end the name early and open another file.
    if (encoded.isEmpty() || encoded.contains('\0')) {
        openFault = DoesNotExist;
        return;
    }
    // Without O_NONBLOCK opening a named pipe waits for a writer; O_NOCTTY
    // keeps a terminal found there from becoming the process's own.
    descriptor = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        openFault = faultOfOpen(errno, encoded);
        return;
    }
    struct stat status;
    const bool known = ::fstat(descriptor, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        openFault = known ? NotRegular : OpenFailed;
        ::close(descriptor);
        descriptor = -1;
        return;
    }
    fileSize = status.st_size;
    owner = status.st_uid;
    fileMode = status.st_mode;
}

RegularFile::~RegularFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool RegularFile::readAll(QByteArray *contents, qint64 maxSize)
{
    contents->clear();
    if (descriptor < 0 || fileSize > qMin(maxSize, largestContents))
        return false;

    // One byte more than the size, so that a file grown since it was opened
    // shows as not read whole.
    contents->resize(int(fileSize + 1));
    qint64 total = 0;
    while (total < contents->size()) {
        // From the start whatever was read before.
        const ssize_t count = ::pread(descriptor, contents->data() + total,
                                      size_t(contents->size() - total), off_t(total));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count < 0)
                total = -1;
            break;
        }
        total += count;
    }
    if (total != fileSize) {
        contents->fill('\0');
        contents->clear();
        return false;
    }
    contents->resize(int(total));
    return true;
}
