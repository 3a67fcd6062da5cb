#include "tasktreerunner.h"

namespace Tasking {

TaskTreeRunner::TaskTreeRunner()
{
    // Lets aboutToStart() also travel through queued connections.
    qRegisterMetaType<TaskTree *>();
}

TaskTreeRunner::~TaskTreeRunner() = default;

void TaskTreeRunner::start(const Group &recipe, const TreeSetupHandler &setupHandler,
                           const TreeDoneHandler &doneHandler)
{
    m_taskTree = std::make_unique<TaskTree>(recipe);
    TaskTree *taskTree = m_taskTree.get();
    connect(taskTree, &TaskTree::done, this, [this, doneHandler](DoneWith result) {
        // Released first, so that the handlers below may start the next run at once.
        m_taskTree.release()->deleteLater();
        if (doneHandler)
            doneHandler(result);
        emit done(result);
    });
    if (setupHandler)
        setupHandler(taskTree);
    emit aboutToStart(taskTree);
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
