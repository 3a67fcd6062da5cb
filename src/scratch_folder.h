#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace Launcher::Internal {

class ProcessLockFile;

// A run's scratch folder in the temporary folder, named after the program and six characters,
// with a lock file beside it that its process holds and that names it. A folder whose process has
// gone (killed, or a power cut) is thus told from a live one and from anything else of that name.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();

    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    bool isValid() const { return m_lock != nullptr; }
    QString path() const { return m_folder.path(); }
    // Removes the folder with everything in it, then its lock.
    void remove();

    // Removes the scratch folders of this program, and their locks, whose process has gone. A
    // folder without a lock, with a lock that a live process holds, that names no process of this
    // host, or that another user owns, stays.
    static void removeLeftovers();

private:
    QTemporaryDir m_folder;
    std::unique_ptr<ProcessLockFile> m_lock;
};

} // namespace Launcher::Internal
