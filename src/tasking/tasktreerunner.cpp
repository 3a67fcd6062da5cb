#include "tasktreerunner.h"

#include <QtCore/QPointer>

namespace Tasking {

TaskTreeRunner::TaskTreeRunner()
{
    // Lets aboutToStart() also travel through queued connections.
    qRegisterMetaType<TaskTree *>();
}

TaskTreeRunner::~TaskTreeRunner() = default;

// Whatever the handlers and receivers call on the runner, the latest call wins, and a runner
// they delete reports nothing more.
void TaskTreeRunner::start(const Group &recipe, const TreeSetupHandler &setupHandler,
                           const TreeDoneHandler &doneHandler)
{
    m_taskTree = std::make_unique<TaskTree>(recipe);
    const QPointer<TaskTree> taskTree = m_taskTree.get();
    connect(taskTree, &TaskTree::done, this, [this, taskTree, doneHandler](DoneWith result) {
        // A tree let go of before, started again by someone else, reports to them only.
        if (m_taskTree.get() != taskTree)
            return;
        // Released first, so that the handlers below may start the next run at once.
        m_taskTree.release()->deleteLater();
        const QPointer<TaskTreeRunner> self = this;
        if (doneHandler)
            doneHandler(result);
        if (self)
            emit done(result);
    });
    const QPointer<TaskTreeRunner> self = this;
    const auto replaced = [&self, &taskTree] { return !self || !taskTree; };
    if (setupHandler)
        setupHandler(taskTree);
    if (replaced())
        return;
    emit aboutToStart(taskTree);
    if (replaced())
        return;
    taskTree->start();
}

void TaskTreeRunner::cancel()
{
    if (m_taskTree)
        m_taskTree->cancel();
}

void TaskTreeRunner::destroyTree()
{
    m_taskTree.reset();
}

} // namespace Tasking
