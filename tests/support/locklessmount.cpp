/*
 * Mounts a FUSE file system whose locks always fail, by running the locklessfs program named by
 * LAUNCHER_LOCKLESSFS over a temporary backing folder, and waits until the mount point lies on
 * another device. A failed mount() leaves the reason in m_error and no process; a successful one
 * keeps the process until destruction.
 */
#include "locklessmount.h"

#include "childprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>

namespace {

constexpr int mountTimeoutMs = 10000;

// Whether a file system is mounted at path: it lies on another device than its parent.
bool isMountPoint(const QString &path)
{
    struct stat point;
    struct stat parent;
    const QByteArray encoded = QFile::encodeName(QDir::cleanPath(path));
    // Both paths are cleaned first, so for "/tmp/x/mnt/" the parent is "/tmp/x" and not the mount
    // point itself.
    const QByteArray parentPath = QFile::encodeName(QFileInfo(QDir::cleanPath(path)).path());
    return ::stat(encoded.constData(), &point) == 0 && ::stat(parentPath.constData(), &parent) == 0
           && point.st_dev != parent.st_dev;
}

} // namespace

namespace TestSupport {

LocklessMount::LocklessMount(const QString &mountPoint, int lockError)
    : m_mountPoint(mountPoint)
    , m_lockError(lockError)
{
}

LocklessMount::~LocklessMount()
{
    // Ended by a signal, the program unmounts its file system.
    if (m_process)
        ChildProcess::stop(*m_process, mountTimeoutMs);
}

bool LocklessMount::isBuilt()
{
    // The macro is empty in a build without libfuse3.
    return QByteArrayLiteral(LAUNCHER_LOCKLESSFS) != QByteArray();
}

bool LocklessMount::mount()
{
    if (!isBuilt()) {
        m_error = QStringLiteral("the mounting program was not built (libfuse3-dev is missing)");
        return false;
    }
    if (!m_backing.isValid() || !QDir().mkpath(m_mountPoint)) {
        m_error = QStringLiteral("cannot make the folders to mount");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->start(QStringLiteral(LAUNCHER_LOCKLESSFS),
                     {m_backing.path(), m_mountPoint, QString::number(m_lockError)});
    const QDeadlineTimer deadline(mountTimeoutMs);
    // Polls every 20 ms. If the program exits or 10 seconds pass, it is stopped and its output
    // becomes the error.
    while (!isMountPoint(m_mountPoint)) {
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired()) {
            ChildProcess::stop(*m_process, mountTimeoutMs);
            m_error = QStringLiteral("cannot mount a FUSE file system: %1")
                          .arg(QString::fromLocal8Bit(m_process->readAll()).trimmed());
            // Reset so that the destructor does not stop the process a second time.
            m_process.reset();
            return false;
        }
        m_process->waitForFinished(20);
    }
    return true;
}

} // namespace TestSupport
