#pragma once

#include "tasktree.h"

#include <QtCore/QObject>

#include <optional>

namespace Tasking {

// Finishes a run with success once it has been advanced `limit` times, or with the result it
// is stopped with. Run as a task, it lets a recipe wait for something outside the task.
class Barrier final : public QObject
{
    Q_OBJECT

public:
    // For the next run; refused while running.
    void setLimit(int value);
    void start();
    // Does nothing on a finished run.
    void advance();
    void stopWithResult(DoneResult result);

    bool isRunning() const { return m_current >= 0; }
    // The result of the last finished run; unset while running and before the first run.
    std::optional<DoneResult> finalResult() const { return m_result; }

signals:
    // Emitted directly from the call that finished the run.
    void done(Tasking::DoneResult success);

private:
    std::optional<DoneResult> m_result;
    int m_limit = 1;
    int m_current = -1; // advances in the running run; -1 while not running
};

using BarrierTask = CustomTask<SimpleTaskAdapter<Barrier>>;

} // namespace Tasking
