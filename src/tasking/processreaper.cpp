#include "processreaper.h"

#include "processdisposal_p.h"
#include "processreaper_p.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMutex>
#include <QtCore/QProcess>

namespace Tasking {

static QMutex s_instanceMutex;
static ProcessReaper *s_instance = nullptr;

// With no application object there is no main thread to end a reaper thread at exit.
static void reapOnCallingThread(QProcess *process, int timeoutMs)
{
    process->terminate();
    if (!process->waitForFinished(timeoutMs)) {
        process->kill();
        process->waitForFinished(-1);
    }
    delete process;
}

// The caller may be a receiver of one of the process's own signals (errorOccurred, finished), and
// Qt reads the process once they return. Without an application object no event loop would ever
// delete it later.
static void deleteEnded(QProcess *process)
{
    if (QCoreApplication::instance())
        process->deleteLater();
    else
        delete process;
}

namespace {

// Goes with the caller's return to its event loop, as a deleteLater() would, or with its thread.
class CallerReturn final : public QObject
{
public:
    explicit CallerReturn(std::shared_ptr<ProcessDisposal> disposal)
        : m_disposal(std::move(disposal))
    {
    }
    ~CallerReturn() override { m_disposal->releaseByCaller(); }

private:
    const std::shared_ptr<ProcessDisposal> m_disposal;
};

// The caller may be a receiver of one of the process's own signals: the process must outlive them.
// On the main thread the application takes along what no event loop came back for.
std::shared_ptr<ProcessDisposal> disposalAfterCallerReturn(QProcess *process)
{
    auto disposal = std::make_shared<ProcessDisposal>(process);
    auto callerReturn = new CallerReturn(disposal);
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        callerReturn->setParent(QCoreApplication::instance());
    callerReturn->deleteLater();
    return disposal;
}

} // namespace

void ProcessReaper::reap(QProcess *process, int timeoutMs)
{
    if (!process)
        return;
    if (process->thread() != QThread::currentThread()) {
        qWarning("Can't reap process from non-process's thread.");
        return;
    }
    process->disconnect();
    if (process->state() == QProcess::NotRunning) {
        deleteEnded(process);
        return;
    }
    // Qt refuses a negative interval, so the kill would never come.
    timeoutMs = qMax(timeoutMs, 0);
    if (!QCoreApplication::instance()) {
        reapOnCallingThread(process, timeoutMs);
        return;
    }
    process->setParent(nullptr);
    // Released to no thread, for the reaper thread to take in. Moved straight there, Qt would wake
    // that thread for each event it moves along, while holding the lock it reaches for first.
    process->moveToThread(nullptr);
    const std::shared_ptr<ProcessDisposal> disposal = disposalAfterCallerReturn(process);
    QMutexLocker locker(&s_instanceMutex);
    instance()->m_private->scheduleReap({process, timeoutMs, disposal});
}

void ProcessReaper::releaseInstance()
{
    QMutexLocker locker(&s_instanceMutex);
    qRemovePostRoutine(&ProcessReaper::releaseInstance);
    delete s_instance;
    s_instance = nullptr;
}

ProcessReaper *ProcessReaper::instance()
{
    if (!s_instance) {
        s_instance = new ProcessReaper;
        // A child that ignores the polite request must not outlive the program.
        qAddPostRoutine(&ProcessReaper::releaseInstance);
    }
    return s_instance;
}

ProcessReaper::ProcessReaper()
    : m_private(new ProcessReaperPrivate)
{
    m_private->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_private, &QObject::deleteLater);
    m_thread.start();
    m_thread.moveToThread(QCoreApplication::instance()->thread());
}

ProcessReaper::~ProcessReaper()
{
    if (QThread::currentThread() != m_thread.thread())
        qWarning("Destructing process reaper from non-main thread.");
    m_private->waitForFinished();
    m_thread.quit();
    m_thread.wait();
}

} // namespace Tasking
