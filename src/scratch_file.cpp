/*
 * Owns one scratch file's path and deletes that file on destruction or when a move replaces it.
 */
#include "scratch_file.h"

#include <QFile>

#include <utility>

namespace Launcher::Internal {

ScratchFile::ScratchFile(const QString &path)
    : m_path(path)
{
}

ScratchFile::~ScratchFile()
{
    remove();
}

ScratchFile::ScratchFile(ScratchFile &&other) noexcept
    : m_path(std::exchange(other.m_path, {}))
{
}

ScratchFile &ScratchFile::operator=(ScratchFile &&other) noexcept
{
    if (this != &other) {
        remove();
        // The source is left with an empty path, so only one object removes the file.
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

void ScratchFile::remove()
{
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    m_path.clear();
}

} // namespace Launcher::Internal
