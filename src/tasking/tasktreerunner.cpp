#include "tasktreerunner.h"

#include "tasktree_p.h"

namespace Tasking {

TaskTreeRunner::TaskTreeRunner()
{
    // Lets aboutToStart() also travel through queued connections.
    qRegisterMetaType<TaskTree *>();
}

TaskTreeRunner::~TaskTreeRunner()
{
    dropTree(std::exchange(m_taskTree, {}));
}

// A tree that is inside one of its own handlers (the caller is one of them) cannot be deleted
// under it: it reports nothing more and is deleted from the event loop instead.
void TaskTreeRunner::dropTree(std::unique_ptr<TaskTree> taskTree)
{
    if (!taskTree || !Internal::TaskTreePrivate::get(taskTree.get())->m_guard.isLocked())
        return;
    disconnect(taskTree.get(), nullptr, this, nullptr);
    taskTree.release()->deleteLater();
}

void TaskTreeRunner::start(const Group &recipe, const TreeSetupHandler &setupHandler,
                           const TreeDoneHandler &doneHandler)
{
    dropTree(std::exchange(m_taskTree, std::make_unique<TaskTree>(recipe)));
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
    dropTree(std::exchange(m_taskTree, {}));
}

} // namespace Tasking
