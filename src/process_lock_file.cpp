#include "process_lock_file.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lock file is a few short lines; anything longer names no process.
constexpr qsizetype s_maxContent = 4096;
// Each attempt lost the file to a holder removing it between its opening and its lock.
constexpr int s_attempts = 100;
// A holder names itself right after it took the lock: so long may a file still be empty for it.
constexpr int s_ownerWaits = 50;
constexpr unsigned long s_ownerWaitMs = 10;

QByteArray readContent(int handle)
{
    QByteArray content(s_maxContent, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < content.size()) {
        const ssize_t read = ::pread(handle, content.data() + size, content.size() - size, size);
        if (read <= 0)
            break;
        size += read;
    }
    content.truncate(size);
    return content;
}

Launcher::Internal::LockOwner ownerIn(const QByteArray &content)
{
    const QList<QByteArray> lines = content.split('\n');
    bool isNumber = false;
    const qint64 processId = lines.value(0).toLongLong(&isNumber);
    if (!isNumber || processId <= 0)
        return {};
    return {processId, QString::fromUtf8(lines.value(1)), QString::fromUtf8(lines.value(2)),
            lines.value(4)};
}

// Whether path still names the file open as handle: a holder that ends removes the file, and a
// lock on a file that no longer has the name locks nothing.
bool stillNamed(int handle, const QByteArray &path)
{
    struct stat opened;
    struct stat named;
    return ::fstat(handle, &opened) == 0 && ::lstat(path.constData(), &named) == 0
           && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A file system that cannot lock files (some network shares).
bool cannotLock(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP;
}

// The lock files this process holds, by device and inode: where the system holds no lock, a file
// naming this process's id may be one a process of that id left (at each start in a sandbox).
struct HeldLocks
{
    QMutex mutex;
    QSet<QPair<quint64, quint64>> files;
};

HeldLocks &heldLocks()
{
    static HeldLocks held;
    return held;
}

QPair<quint64, quint64> fileKey(int handle)
{
    struct stat status;
    if (::fstat(handle, &status) != 0)
        return {};
    return {quint64(status.st_dev), quint64(status.st_ino)};
}

// Where the system cannot lock the file, whether the process it names lives: as far as this
// system can see, which is not the process of another host.
bool namesLiveProcess(const Launcher::Internal::LockOwner &owner, int handle)
{
    if (!owner.isOnThisHost())
        return true;
    // A process of an earlier start of this system, whose ids are handed out anew.
    if (!owner.bootId.isEmpty() && owner.bootId != QSysInfo::bootUniqueId())
        return false;
    if (owner.processId == QCoreApplication::applicationPid()) {
        HeldLocks &held = heldLocks();
        const QMutexLocker locker(&held.mutex);
        return held.files.contains(fileKey(handle));
    }
    return ::kill(pid_t(owner.processId), 0) == 0 || errno == EPERM;
}

bool writeAt(int handle, const QByteArray &content)
{
    for (qsizetype written = 0; written < content.size();) {
        const ssize_t result =
            ::pwrite(handle, content.constData() + written, content.size() - written, written);
        if (result <= 0)
            return false;
        written += result;
    }
    return true;
}

} // namespace

namespace Launcher::Internal {

bool LockOwner::isOnThisHost() const
{
    return host.isEmpty() || host == QSysInfo::machineHostName()
           || (!bootId.isEmpty() && bootId == QSysInfo::bootUniqueId());
}

ProcessLockFile::ProcessLockFile(const QString &path)
    : m_path(path)
{
}

ProcessLockFile::~ProcessLockFile()
{
    unlock();
}

ProcessLockFile::Result ProcessLockFile::tryLock(Mode mode)
{
    release();
    m_error = 0;
    const QByteArray path = QFile::encodeName(m_path);
    // Not inherited by the programs the launcher starts: they would hold it after it ended.
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    for (int attempt = 0; attempt < s_attempts; ++attempt) {
        int handle = -1;
        m_created = false;
        if (mode != Mode::TakeOver) {
            handle = ::open(path.constData(), flags | O_CREAT | O_EXCL, 0666);
            m_created = handle >= 0;
            if (handle < 0 && (errno != EEXIST || mode == Mode::CreateNew))
                return fail(errno);
        }
        if (handle < 0) {
            handle = ::open(path.constData(), flags);
            if (handle < 0 && errno == ENOENT && mode != Mode::TakeOver)
                continue; // its holder removed it since
            if (handle < 0)
                return fail(errno);
        }
        const bool locked = ::flock(handle, LOCK_EX | LOCK_NB) == 0;
        const int lockError = locked ? 0 : errno;
        const bool lockless = cannotLock(lockError);
        m_owner = ownerIn(readContent(handle));
        // A holder names itself right after it took the lock, or made the file where no lock
        // can be taken.
        const bool mayBeNaming = lockError == EWOULDBLOCK || (lockless && !m_created);
        for (int wait = 0; mayBeNaming && !m_owner.isKnown() && wait < s_ownerWaits; ++wait) {
            QThread::msleep(s_ownerWaitMs);
            m_owner = ownerIn(readContent(handle));
        }
        const bool held = lockError == EWOULDBLOCK
                          || (lockless && m_owner.isKnown() && namesLiveProcess(m_owner, handle));
        if (held || (lockError != 0 && !lockless)) {
            ::close(handle);
            return held ? Result::Held : fail(lockError);
        }
        if (!stillNamed(handle, path)) {
            ::close(handle);
            if (mode == Mode::TakeOver)
                return fail(ENOENT);
            continue;
        }
        if (lockless) {
            qWarning().noquote()
                << QStringLiteral("Cannot lock %1: %2; its file system holds no locks, so the "
                                  "process id it names tells whether it is in use")
                       .arg(m_path, qt_error_string(lockError));
        }
        m_handle = handle;
        m_key = fileKey(handle);
        HeldLocks &heldFiles = heldLocks();
        const QMutexLocker locker(&heldFiles.mutex);
        heldFiles.files.insert(m_key);
        return Result::Taken;
    }
    return fail(EAGAIN);
}

bool ProcessLockFile::writeOwner()
{
    if (m_handle < 0)
        return false;
    const QByteArray content =
        QByteArray::number(QCoreApplication::applicationPid()) + '\n'
        + QCoreApplication::applicationName().toUtf8() + '\n' + QSysInfo::machineHostName().toUtf8()
        + '\n' + QSysInfo::machineUniqueId() + '\n' + QSysInfo::bootUniqueId() + '\n';
    // Written over the previous owner before the rest is cut: never empty for a reader.
    if (!writeAt(m_handle, content) || ::ftruncate(m_handle, content.size()) != 0) {
        m_error = errno;
        return false;
    }
    // Left empty by a power cut, the file would name nobody.
    ::fdatasync(m_handle);
    return true;
}

void ProcessLockFile::unlock()
{
    if (m_handle < 0)
        return;
    // Removed while still held, so nobody takes a lock on a file about to lose its name.
    const QByteArray path = QFile::encodeName(m_path);
    if (stillNamed(m_handle, path))
        ::unlink(path.constData());
    release();
}

void ProcessLockFile::release()
{
    if (m_handle < 0)
        return;
    HeldLocks &held = heldLocks();
    {
        const QMutexLocker locker(&held.mutex);
        held.files.remove(m_key);
    }
    ::close(m_handle);
    m_handle = -1;
}

QString ProcessLockFile::errorString() const
{
    return qt_error_string(m_error);
}

ProcessLockFile::Result ProcessLockFile::fail(int error)
{
    m_error = error;
    return Result::Failed;
}

} // namespace Launcher::Internal
