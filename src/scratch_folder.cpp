#include "scratch_folder.h"

#include "process_lock_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using Launcher::Internal::ProcessLockFile;

namespace {

const QString lockSuffix = QStringLiteral(".lock");

// What QTemporaryDir names a folder by default, made explicit so that leftovers are found by it.
QString namePrefix()
{
    return QCoreApplication::applicationName() + QLatin1Char('-');
}

std::unique_ptr<ProcessLockFile> lockFor(const QString &folder)
{
    return std::make_unique<ProcessLockFile>(folder + lockSuffix);
}

// Not a link, which removing would empty its target, nor a folder another user made.
bool isOwnFolder(const QString &path)
{
    const QFileInfo folder(path);
    return folder.isDir() && !folder.isSymLink() && folder.ownerId() == ::geteuid();
}

} // namespace

namespace Launcher::Internal {

ScratchFolder::ScratchFolder()
    : m_folder(QDir(QDir::tempPath()).filePath(namePrefix() + QStringLiteral("XXXXXX")))
{
    if (!m_folder.isValid())
        return;
    m_folder.setAutoRemove(false);
    auto lock = lockFor(m_folder.path());
    if (lock->tryLock(ProcessLockFile::Mode::CreateNew) == ProcessLockFile::Result::Taken
        && lock->writeOwner()) {
        m_lock = std::move(lock);
    } else {
        m_folder.remove(); // unmarked, it could not be told from anybody else's after a crash
    }
}

ScratchFolder::~ScratchFolder()
{
    remove();
}

void ScratchFolder::remove()
{
    if (!m_lock)
        return;
    m_folder.remove();
    m_lock.reset(); // removes the lock file
}

void ScratchFolder::removeLeftovers()
{
    const QDir temporaryFolder(QDir::tempPath());
    const QStringList lockNames = temporaryFolder.entryList(
        {namePrefix() + QStringLiteral("??????") + lockSuffix}, QDir::Files | QDir::Hidden);
    for (const QString &lockName : lockNames) {
        const QString folder = temporaryFolder.filePath(lockName.chopped(lockSuffix.size()));
        const auto lock = lockFor(folder);
        // Taken over only from a process of this host that has gone; the lock file goes when
        // `lock` does, and stays as long as the folder does. A process killed while removing its
        // folder left the lock alone.
        if (lock->tryLock(ProcessLockFile::Mode::TakeOver) != ProcessLockFile::Result::Taken)
            continue;
        const QFileInfo entry(folder);
        const bool gone = !entry.exists() && !entry.isSymLink();
        if (!lock->owner().isKnown() || !lock->owner().isOnThisHost()
            || !(gone || (isOwnFolder(folder) && QDir(folder).removeRecursively()))) {
            lock->release();
        }
    }
}

} // namespace Launcher::Internal
