#pragma once

#include <QPair>
#include <QString>

namespace Launcher::Internal {

// The process a lock file names. A file left empty or garbled names none.
struct LockOwner
{
    qint64 processId = 0;
    QString application;
    QString host;
    // The running system's, which a container with a host name of its own shares.
    QByteArray bootId;

    bool isKnown() const { return processId > 0; }
    // Whether the system here holds its lock, if it is held: a process of this host, or of this
    // running system under another host name.
    bool isOnThisHost() const;
};

// A lock file whose lock the system holds for as long as the process that took it lives, in
// whatever process namespace (sandbox, container) that one ran: the process id written in the
// file cannot tell that, as another process, or the same id in another namespace, may have it.
// Only on a file system that cannot lock files does that id decide, with a warning: a file naming
// a live process of this host (not this one, unless it holds the file) is held.
// The file names its holder in QLockFile's form, which earlier launchers read as well.
class ProcessLockFile
{
public:
    enum class Mode {
        CreateNew,        // only a file that does not exist yet
        CreateOrTakeOver, // a new file, or one that no live process holds
        TakeOver          // only an existing file that no live process holds
    };
    enum class Result { Taken, Held, Failed };

    explicit ProcessLockFile(const QString &path);
    // Unlocks.
    ~ProcessLockFile();

    ProcessLockFile(const ProcessLockFile &) = delete;
    ProcessLockFile &operator=(const ProcessLockFile &) = delete;

    // Whether taken or held, owner() then says whom the file named.
    Result tryLock(Mode mode);
    // Names this process in the file, synced to disk.
    bool writeOwner();
    // Removes the file and lets the lock go.
    void unlock();
    // Lets the lock go and leaves the file as it is.
    void release();

    bool isLocked() const { return m_handle >= 0; }
    QString path() const { return m_path; }
    const LockOwner &owner() const { return m_owner; }
    // Whether tryLock() made the file.
    bool created() const { return m_created; }
    // Why tryLock() or writeOwner() failed, as the system's error number and text.
    int error() const { return m_error; }
    QString errorString() const;

private:
    Result fail(int error);

    QString m_path;
    int m_handle = -1;
    QPair<quint64, quint64> m_key; // the file's device and inode while held
    LockOwner m_owner;
    bool m_created = false;
    int m_error = 0;
};

} // namespace Launcher::Internal
