// The public face of the engine.

#include "tasktree_p.h"

namespace Tasking {

using namespace Internal;

TaskTree::TaskTree()
    : d(new TaskTreePrivate(this))
{
}

TaskTree::TaskTree(const Group &recipe)
    : TaskTree()
{
    setRecipe(recipe);
}

TaskTree::~TaskTree()
{
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(),
                        qWarning("Deleting TaskTree instance directly from one of its handlers "
                                 "will lead to a crash!"));
}

void TaskTree::setRecipe(const Group &recipe)
{
    TASKING_SOFT_ASSERT(!isRunning(), qWarning("The TaskTree is already running, ignoring...");
                        return;);
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(), qWarning("The setRecipe() is called from one of the"
                                                         "TaskTree handlers, ignoring...");
                        return;);
    d->m_storages.clear();
    d->m_root.reset();
    d->m_recipe = recipe;
    d->m_root.emplace(d.get(), *d->m_recipe);
}

void TaskTree::start()
{
    TASKING_SOFT_ASSERT(!isRunning(), qWarning("The TaskTree is already running, ignoring...");
                        return;);
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(), qWarning("The start() is called from one of the"
                                                         "TaskTree handlers, ignoring...");
                        return;);
    d->start();
}

void TaskTree::cancel()
{
    TASKING_SOFT_ASSERT(!d->m_guard.isLocked(), qWarning("The cancel() is called from one of the"
                                                         "TaskTree handlers, ignoring...");
                        return;);
    d->stop();
}

bool TaskTree::isRunning() const
{
    return bool(d->m_runtimeRoot);
}

int TaskTree::asyncCount() const
{
    return d->m_asyncCount;
}

int TaskTree::taskCount() const
{
    return d->m_root ? d->m_root->taskCount() : 0;
}

int TaskTree::progressValue() const
{
    return d->m_progressValue;
}

void TaskTree::setupStorageHandler(const StorageBase &storage,
                                   const StorageInstanceHandler &setupHandler,
                                   const StorageInstanceHandler &doneHandler)
{
    const auto it = d->m_storageHandlers.find(storage);
    if (it == d->m_storageHandlers.end()) {
        d->m_storageHandlers.insert(storage, {setupHandler, doneHandler});
        return;
    }
    if (setupHandler) {
        TASKING_SOFT_ASSERT(!it->m_setupHandler,
                            qWarning("The storage has its setup handler defined, overriding..."));
        it->m_setupHandler = setupHandler;
    }
    if (doneHandler) {
        TASKING_SOFT_ASSERT(!it->m_doneHandler,
                            qWarning("The storage has its done handler defined, overriding..."));
        it->m_doneHandler = doneHandler;
    }
}

} // namespace Tasking
