#pragma once

#include <QtCore/QMutex>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace Tasking {

// Deletes the process of one reap once both sides have let go of it: the reaper thread once the
// process has ended, and the thread that handed it over once control is back in its event loop.
// That thread may have handed it over from a receiver of one of the process's own signals, and Qt
// goes on reading the process there once they return.
class ProcessDisposal
{
    Q_DISABLE_COPY_MOVE(ProcessDisposal)

public:
    explicit ProcessDisposal(QProcess *process)
        : m_process(process)
    {
    }

    // On the reaper thread, once the process has ended; leaves it to no thread. True while it
    // still waits for its caller.
    bool releaseEnded();
    void releaseByCaller();
    bool holdsProcess();
    // As the reaper goes, whether or not the caller has let go.
    void deleteProcess();

private:
    bool deleteIfReleased();

    QMutex m_mutex;
    QProcess *m_process;
    bool m_ended = false;
    bool m_callerReleased = false;
};

} // namespace Tasking
