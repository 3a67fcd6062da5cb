#pragma once

#include <QtCore/QThread>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace Tasking {

class ProcessReaperPrivate;

// Disposes of processes whose owner no longer wants to wait for them. One instance for the whole
// program, created by the first reap of a running process; it ends every process it was given,
// on a thread of its own, and is released as the application object is destroyed.
class ProcessReaper final
{
    Q_DISABLE_COPY_MOVE(ProcessReaper)

public:
    // Takes the process from its owner and from its parent; call it on the process's thread. A
    // running process is asked to terminate and killed when it has not ended after timeoutMs.
    // Without an application object this happens on the calling thread, which waits for it. An
    // ended process is deleted later, and a running one only once it has ended and the calling
    // thread is back in its event loop, so a receiver of one of its own signals may reap it.
    static void reap(QProcess *process, int timeoutMs);

    // Waits until every process handed over has ended and been deleted, then ends the reaper
    // thread. A later reap starts a new one.
    static void releaseInstance();

private:
    ProcessReaper();
    ~ProcessReaper();

    // Called with the instance mutex held.
    static ProcessReaper *instance();

    QThread m_thread;
    ProcessReaperPrivate *m_private = nullptr;
};

// For owning pointers to a process that should not block their owner's destruction.
struct ReapingDeleter
{
    void operator()(QProcess *process) const { ProcessReaper::reap(process, 500); }
};

} // namespace Tasking
