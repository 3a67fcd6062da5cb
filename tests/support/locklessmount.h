#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

namespace TestSupport {

// A folder on a file system that cannot lock files, as some network shares: flock() on its files
// fails with the given error (ENOLCK, EOPNOTSUPP). Mounted through FUSE while the object lives,
// over a temporary folder of its own; that takes /dev/fuse and root (or fusermount3).
class LocklessMount
{
public:
    LocklessMount(const QString &mountPoint, int lockError);
    ~LocklessMount();
    LocklessMount(const LocklessMount &) = delete;
    LocklessMount &operator=(const LocklessMount &) = delete;

    // Whether the build made the mounting program (it needs libfuse3's development files).
    static bool isBuilt();
    // Makes the mount point if missing; on failure error() says why.
    bool mount();
    QString error() const { return m_error; }

private:
    QString m_mountPoint;
    int m_lockError;
    QTemporaryDir m_backing;
    std::unique_ptr<QProcess> m_process;
    QString m_error;
};

} // namespace TestSupport
