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
    taskObject()->start();
}

} // namespace Tasking
