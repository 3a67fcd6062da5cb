#include "reaper_p.h"

#include <QtCore/QDebug>
#include <QtCore/QProcess>
#include <QtCore/QTimer>

namespace Tasking {

// A reap slower than this is worth a line in the log.
static constexpr qint64 s_slowReapMs = 10000;

Reaper::Reaper(const ReaperSetup &setup)
    : m_setup(setup)
{
}

void Reaper::reap()
{
    m_elapsed.start();
    connect(m_setup.process, &QProcess::finished, this, &Reaper::handleFinished);
    if (emitFinished())
        return;
    terminate();
}

void Reaper::terminate()
{
    m_setup.process->terminate();
    // Precise: from two seconds on Qt picks coarse timers, which fire up to 5% early, and a
    // process must get its whole timeout before it is killed.
    QTimer::singleShot(m_setup.timeoutMs, Qt::PreciseTimer, this, &Reaper::killIfStillRunning);
}

void Reaper::killIfStillRunning()
{
    if (!emitFinished())
        kill();
}

void Reaper::kill()
{
    m_setup.process->kill();
}

void Reaper::handleFinished()
{
    if (emitFinished())
        return;
    qWarning("Finished process still running...");
    QTimer::singleShot(m_setup.timeoutMs, Qt::PreciseTimer, this, &Reaper::handleFinished);
}

bool Reaper::emitFinished()
{
    const QProcess *process = m_setup.process;
    if (process->state() != QProcess::NotRunning)
        return false;
    if (m_finishedReported)
        return true;
    const qint64 elapsedMs = m_elapsed.elapsed();
    if (elapsedMs > s_slowReapMs) {
        const QString commandLine =
            (QStringList{process->program()} + process->arguments()).join(' ');
        qWarning() << "Finished parallel reaping of" << commandLine << "in" << elapsedMs / 1000.0
                   << "seconds.";
    }
    m_finishedReported = true;
    emit finished();
    return true;
}

} // namespace Tasking
