#include "scratch_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

const QString lockSuffix = QStringLiteral(".lock");

// What QTemporaryDir names a folder by default, made explicit so that leftovers are found by it.
QString namePrefix()
{
    return QCoreApplication::applicationName() + QLatin1Char('-');
}

std::unique_ptr<QLockFile> lockFor(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(folder + lockSuffix);
    // Stale only once its process has gone, however long that one runs.
    lock->setStaleLockTime(0);
    return lock;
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
    if (lock->tryLock())
        m_lock = std::move(lock);
    else
        m_folder.remove(); // unmarked, it could not be told from anybody else's after a crash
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
    m_lock.reset(); // unlocking removes the lock file
}

void ScratchFolder::removeLeftovers()
{
    const QDir temporaryFolder(QDir::tempPath());
    const QStringList lockNames = temporaryFolder.entryList(
        {namePrefix() + QStringLiteral("??????") + lockSuffix}, QDir::Files | QDir::Hidden);
    for (const QString &lockName : lockNames) {
        const QString folder = temporaryFolder.filePath(lockName.chopped(lockSuffix.size()));
        const auto lock = lockFor(folder);
        // Taken over only from a process that has gone; the lock goes when `lock` does.
        if (lock->tryLock() && isOwnFolder(folder))
            QDir(folder).removeRecursively();
    }
}

} // namespace Launcher::Internal
