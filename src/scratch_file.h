#pragma once

#include <QString>

namespace Launcher::Internal {

// A file in a run's scratch folder that is removed again unless it was released: a body that did
// not arrive whole, or that was never put in its place, leaves nothing behind.
class ScratchFile
{
public:
    ScratchFile() = default;
    explicit ScratchFile(const QString &path);
    ~ScratchFile();

    ScratchFile(ScratchFile &&other) noexcept;
    ScratchFile &operator=(ScratchFile &&other) noexcept;
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

    QString path() const { return m_path; }
    bool isEmpty() const { return m_path.isEmpty(); }
    // The file has moved on (renamed into place or consumed) and is no longer removed here.
    void release() { m_path.clear(); }

private:
    void remove();

    QString m_path;
};

} // namespace Launcher::Internal
