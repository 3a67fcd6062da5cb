#include "tasktreetask.h"

#include "tasktree_p.h"

namespace Tasking {

TaskTreeTaskAdapter::TaskTreeTaskAdapter()
{
    connect(taskObject(), &TaskTree::done, this,
            [this](DoneWith result) { emit done(doneWithToDoneResult(result)); });
}

void TaskTreeTaskAdapter::start()
{
    // Started without a recipe, the nested tree would never end, and the outer one with it.
    if (!Internal::TaskTreePrivate::get(taskObject())->m_root) {
        qWarning("The nested TaskTree was given no recipe, finishing with an error.");
        emit done(DoneResult::Error);
        return;
    }
    // Deleted while it starts, the nested tree ends silently and lets its own code return
    // first, and nothing here runs after it: a nested task stopped meanwhile stops at once.
    Internal::AdapterDeletionScope::allowDeletionWhileStarting(this);
    taskObject()->start();
}

} // namespace Tasking
