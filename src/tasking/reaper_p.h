#pragma once

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

#include <memory>

QT_BEGIN_NAMESPACE
class QProcess;
QT_END_NAMESPACE

namespace Tasking {

class ProcessDisposal;

struct ReaperSetup
{
    QProcess *process = nullptr;
    // How long the process may take to end after the polite request before it is killed.
    int timeoutMs = 0;
    // Null: the process is deleted as soon as it has ended.
    std::shared_ptr<ProcessDisposal> disposal;
};

// Ends one handed-over process on the reaper thread: asks it to terminate, kills it when it has
// not ended after the timeout, and reports its end once.
class Reaper final : public QObject
{
    Q_OBJECT

public:
    explicit Reaper(const ReaperSetup &setup);

    void reap();

signals:
    void finished();

private:
    void terminate();
    void killIfStillRunning();
    void kill();
    void handleFinished();
    bool emitFinished();

    bool m_finishedReported = false;
    QElapsedTimer m_elapsed;
    ReaperSetup m_setup;
};

} // namespace Tasking
