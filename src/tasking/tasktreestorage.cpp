// Storages, loops and the per-thread stacks that make them reachable from handlers.

#include "tasktree_p.h"

namespace Tasking {

using namespace Internal;

// One stack per thread of the trees whose handlers are running; a nested run pushes on top, so the
// last entry is the innermost tree.
static thread_local QList<TaskTree *> s_activeTaskTrees;

TaskTree *activeTaskTree()
{
    // With no tree running, the soft assert returns nullptr instead of reading an empty list.
    TASKING_SOFT_ASSERT(s_activeTaskTrees.size(), return nullptr;);
    return s_activeTaskTrees.last();
}

namespace Internal {

// Must be paired with popActiveTaskTree() around each handler call, or later lookups see the wrong
// tree.
void pushActiveTaskTree(TaskTree *taskTree)
{
    s_activeTaskTrees.append(taskTree);
}

void popActiveTaskTree()
{
    TASKING_SOFT_ASSERT(s_activeTaskTrees.size(), return;);
    s_activeTaskTrees.removeLast();
}

void StorageThreadData::popStorage()
{
    TASKING_SOFT_ASSERT(m_activeStorageStack.size(), return;);
    m_activeStorageStack.removeLast();
}

void *StorageThreadData::activeStorage() const
{
    static const char warning[] =
        "The referenced storage is not reachable in the running tree. A nullptr will be "
        "returned which might lead to a crash in the calling code. It is possible that no "
        "storage was added to the tree, or the storage is not reachable from where it is "
        "referenced.";
    TASKING_SOFT_ASSERT(m_activeStorageStack.size(), qWarning(warning); return nullptr;);
    const QPair<void *, TaskTree *> &top = m_activeStorageStack.last();
    // A storage pushed by an outer tree is hidden while a nested tree's handler runs: the top
    // entry must belong to the active tree, or nullptr comes back with the warning.
    TASKING_SOFT_ASSERT(top.second == activeTaskTree(), qWarning(warning); return nullptr;);
    return top.first;
}

void LoopThreadData::popIteration()
{
    TASKING_SOFT_ASSERT(m_activeLoopStack.size(), return;);
    m_activeLoopStack.removeLast();
}

int LoopThreadData::iteration() const
{
    TASKING_SOFT_ASSERT(
        m_activeLoopStack.size(),
        qWarning("The referenced loop is not reachable in the running tree. A -1 will be "
                 "returned which might lead to a crash in the calling code. It is possible "
                 "that no loop was added to the tree, or the loop is not reachable from where "
                 "it is referenced.");
        return -1;);
    // The innermost loop's current iteration index, or -1 when no loop is running.
    return m_activeLoopStack.last();
}

} // namespace Internal

StorageBase::StorageBase(const std::function<void *()> &constructor,
                         const std::function<void(void *)> &destructor)
    : m_storageData(new StorageData{constructor, destructor, {}, {}})
{
}

void *StorageBase::activeInstance() const
{
    // The answer depends on which tree is active on the calling thread.
    return m_storageData->dataForCurrentThread().activeStorage();
}

Loop::Loop()
    : m_loopData(new LoopData{{}, {}, {}, {}, {}})
{
}

Loop::Loop(int count, const std::function<const void *(int)> &valueGetter)
    : m_loopData(new LoopData{count, valueGetter, {}, {}, {}})
{
}

Loop::Loop(const std::function<bool(int)> &condition)
    : m_loopData(new LoopData{{}, {}, condition, {}, {}})
{
}

int Loop::iteration() const
{
    return m_loopData->dataForCurrentThread().iteration();
}

const void *Loop::currentValue() const
{
    // A loop made without a value getter has no values, so this gives nullptr.
    if (!m_loopData->m_valueGetter)
        return nullptr;
    const int index = iteration();
    // A negative index means no loop is reachable, so the getter is never called with -1. For
    // example, on iteration 2 this returns m_valueGetter(2).
    return index < 0 ? nullptr : m_loopData->m_valueGetter(index);
}

} // namespace Tasking
