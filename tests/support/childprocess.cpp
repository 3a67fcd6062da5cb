/*
 * Helpers that manage test child processes. stop asks a running QProcess to end and kills it if it
 * outlasts the timeout. startSleeper launches a shell that execs sleep and returns once the
 * shell's first output arrives. isGone looks for the process id under /proc.
 */
#include "childprocess.h"

#include <QFileInfo>
#include <QProcess>

namespace ChildProcess {

void stop(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // After a kill, this wait uses QProcess's default timeout.
        process.waitForFinished();
    }
}

std::unique_ptr<QProcess> startSleeper(double seconds, OnTerminate onTerminate)
{
    // Signals ignored with trap '' stay ignored across exec, so the sleep process itself also
    // ignores terminate.
    const QString trap =
        onTerminate == OnTerminate::Ignore ? QStringLiteral("trap '' TERM; ") : QString();
    auto process = std::make_unique<QProcess>();
    process->start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), trap + QStringLiteral("echo ready; exec sleep %1").arg(seconds)});
    // Once the shell speaks, its trap is in place.
    if (!process->waitForReadyRead(10000)) {
        qWarning("The sleeper child did not start: %s", qPrintable(process->errorString()));
        stop(*process, 1000);
        return nullptr;
    }
    return process;
}

bool isGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace ChildProcess
