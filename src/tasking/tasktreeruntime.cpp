// The runtime engine: the compiled recipe, its running form and the steps that drive it.

#include "tasktree_p.h"

#include <QtCore/QEventLoop>

#include <algorithm>

namespace Tasking::Internal {

bool shouldCallDoneHandler(CallDoneIf callDoneIf, DoneWith doneWith)
{
    switch (callDoneIf) {
    case CallDoneIf::SuccessOrError:
        return true;
    case CallDoneIf::Success:
        return doneWith == DoneWith::Success;
    case CallDoneIf::Error:
        return doneWith != DoneWith::Success;
    }
    return false;
}

// ---- Compiled recipe ---------------------------------------------------------------------

// Null for a group without a loop.
static int effectiveLoopCount(const LoopData *loopData)
{
    return loopData && loopData->m_loopCount ? qMax(*loopData->m_loopCount, 0) : 1;
}

ItemNode::ItemNode(TaskTreePrivate *tree, const GroupItem &recipeItem)
    : m_taskHandler(&recipeItem.d->m_taskHandler)
{
    const GroupItem::Data &item = *recipeItem.d;
    if (item.m_taskHandler.m_createHandler)
        return;
    const GroupData &data = item.m_groupData;
    m_groupNode = std::make_unique<GroupNode>();
    GroupNode &groupNode = *m_groupNode;
    groupNode.m_tree = tree;
    groupNode.m_groupHandler = data.m_groupHandler;
    groupNode.m_parallelLimit = data.m_parallelLimit.value_or(1);
    groupNode.m_workflowPolicy = data.m_workflowPolicy.value_or(WorkflowPolicy::StopOnError);
    groupNode.m_loop = data.m_loop;
    groupNode.m_storageList = item.m_storageList;
    groupNode.m_children.reserve(item.m_children.size());
    int childTaskCount = 0;
    for (const GroupItem &child : item.m_children) {
        groupNode.m_children.emplace_back(tree, child);
        childTaskCount += groupNode.m_children.back().taskCount();
    }
    groupNode.m_effectiveLoopCount =
        effectiveLoopCount(data.m_loop ? data.m_loop->m_loopData.get() : nullptr);
    groupNode.m_taskCount = childTaskCount * groupNode.m_effectiveLoopCount;
    for (const StorageBase &storage : item.m_storageList)
        tree->m_storages.insert(storage);
}

// ---- Runtime -----------------------------------------------------------------------------

static bool initialSuccessBit(WorkflowPolicy policy)
{
    switch (policy) {
    case WorkflowPolicy::StopOnError:
    case WorkflowPolicy::ContinueOnError:
    case WorkflowPolicy::FinishAllAndSuccess:
        return true;
    case WorkflowPolicy::StopOnSuccess:
    case WorkflowPolicy::ContinueOnSuccess:
    case WorkflowPolicy::StopOnSuccessOrError:
    case WorkflowPolicy::FinishAllAndError:
        return false;
    }
    TASKING_SOFT_ASSERT(false, );
    return false;
}

RuntimeContainer::RuntimeContainer(const GroupNode &groupNode, RuntimeTask *parentTask)
    : m_groupNode(groupNode)
    , m_parentTask(parentTask)
    , m_successBit(initialSuccessBit(groupNode.m_workflowPolicy))
    , m_loopActive(groupNode.m_loop.has_value())
{
}

// Children go before the storages: nothing still running may outlive data it was given, and
// nested storages end before the outer ones.
RuntimeContainer::~RuntimeContainer()
{
    m_iterations.clear();
    releaseOwnStorages();
}

// A run that ends while code of its groups is still on the stack ends their storages here, before
// the tree reports; their containers go only once that code has returned.
void RuntimeContainer::releaseStorages()
{
    for (const std::unique_ptr<RuntimeIteration> &iteration : m_iterations) {
        for (const std::shared_ptr<RuntimeTask> &child : iteration->m_children) {
            if (child && child->m_container)
                child->m_container->releaseStorages();
        }
    }
    releaseOwnStorages();
}

// A storage's constructor and destructor are code of the recipe, as its handlers are: the tree's
// guard is locked around them, so that what they set off waits until they have returned.
void RuntimeContainer::releaseOwnStorages()
{
    const std::vector<void *> instances = std::exchange(m_storageInstances, {});
    for (int i = int(instances.size()) - 1; i >= 0; --i) {
        const StorageBase &storage = m_groupNode.m_storageList.at(i);
        if (m_runStorageDoneHandlers)
            m_groupNode.m_tree->runStorageDoneHandler(storage, instances.at(i));
        const TreeGuardLocker locker(m_groupNode.m_tree);
        storage.m_storageData->m_destructor(instances.at(i));
    }
}

void RuntimeContainer::createStorageInstances()
{
    m_storageInstances.reserve(m_groupNode.m_storageList.size());
    for (const StorageBase &storage : m_groupNode.m_storageList) {
        void *instance = nullptr;
        {
            const TreeGuardLocker locker(m_groupNode.m_tree);
            instance = storage.m_storageData->m_constructor();
        }
        m_storageInstances.push_back(instance);
        m_groupNode.m_tree->runStorageSetupHandler(storage, instance);
    }
}

RuntimeIteration *RuntimeContainer::parentIteration() const
{
    return m_parentTask->m_parentIteration;
}

bool RuntimeContainer::countsProgress() const
{
    const RuntimeIteration *iteration = parentIteration();
    return !iteration || iteration->m_countsProgress;
}

bool RuntimeContainer::mergeChildResult(bool success)
{
    switch (m_groupNode.m_workflowPolicy) {
    case WorkflowPolicy::StopOnError:
    case WorkflowPolicy::ContinueOnError:
        m_successBit = m_successBit && success;
        break;
    case WorkflowPolicy::StopOnSuccess:
    case WorkflowPolicy::ContinueOnSuccess:
        m_successBit = m_successBit || success;
        break;
    case WorkflowPolicy::StopOnSuccessOrError:
        m_successBit = success;
        break;
    case WorkflowPolicy::FinishAllAndSuccess:
    case WorkflowPolicy::FinishAllAndError:
        break;
    }
    return m_successBit;
}

RuntimeIteration *RuntimeContainer::createIteration()
{
    m_iterations.push_back(std::make_unique<RuntimeIteration>(m_iterationCount, this));
    ++m_iterationCount;
    RuntimeIteration *iteration = m_iterations.back().get();
    if (iteration->isFinished())
        ++m_finishedIterations;
    return iteration;
}

void RuntimeContainer::dropFinishedIterations()
{
    if (m_finishedIterations == 0 || 2 * m_finishedIterations < int(m_iterations.size()))
        return;
    const auto finished = [](const std::unique_ptr<RuntimeIteration> &iteration) {
        return iteration->isFinished();
    };
    m_iterations.erase(std::remove_if(m_iterations.begin(), m_iterations.end(), finished),
                       m_iterations.end());
    m_finishedIterations = 0;
}

RuntimeIteration::RuntimeIteration(int index, RuntimeContainer *container)
    : m_index(index)
    , m_countsProgress(index < container->loopCountForProgress() && container->countsProgress())
    , m_parentContainer(container)
{
    m_children.reserve(container->childCount());
}

void RuntimeIteration::markChildDone()
{
    ++m_doneCount;
    if (isFinished())
        ++m_parentContainer->m_finishedIterations;
}

void RuntimeIteration::removeChild(RuntimeTask *task)
{
    const qsizetype index = task->m_childIndex;
    if (index < m_children.size() && m_children[index].get() == task)
        m_children[index].reset();
}

RuntimeTask::~RuntimeTask()
{
    deleteAdapter();
    m_container.reset();
}

void RuntimeTask::deleteAdapter()
{
    if (m_adapter)
        discardAdapter(m_parentIteration->m_parentContainer->m_groupNode.m_tree,
                       std::move(m_adapter));
}

// ---- Handler context ---------------------------------------------------------------------

ExecutionContextActivator::ExecutionContextActivator(TaskTree *taskTree,
                                                     RuntimeContainer *container)
{
    pushActiveTaskTree(taskTree);
    pushStorages(container);
    pushIterationPath(container->parentIteration());
}

ExecutionContextActivator::ExecutionContextActivator(TaskTree *taskTree,
                                                     RuntimeIteration *iteration)
{
    pushActiveTaskTree(taskTree);
    pushIterationPath(iteration);
}

ExecutionContextActivator::~ExecutionContextActivator()
{
    for (auto it = m_storages.crbegin(); it != m_storages.crend(); ++it)
        it->second->popStorage();
    for (auto it = m_loops.crbegin(); it != m_loops.crend(); ++it)
        (*it)->popIteration();
    popActiveTaskTree();
}

void ExecutionContextActivator::pushIterationPath(RuntimeIteration *iteration)
{
    while (iteration) {
        RuntimeContainer *container = iteration->m_parentContainer;
        if (const std::optional<Loop> &loop = container->m_groupNode.m_loop) {
            LoopThreadData &threadData = loop->m_loopData->dataForCurrentThread();
            threadData.pushIteration(iteration->m_index);
            m_loops.append(&threadData);
        }
        pushStorages(container);
        iteration = container->parentIteration();
    }
}

void ExecutionContextActivator::pushStorages(RuntimeContainer *container)
{
    const QList<StorageBase> &storages = container->m_groupNode.m_storageList;
    for (int i = 0; i < storages.size(); ++i) {
        StorageData *storageData = storages.at(i).m_storageData.get();
        if (isPushed(storageData))
            continue;
        StorageThreadData &threadData = storageData->dataForCurrentThread();
        threadData.pushStorage(container->m_storageInstances.at(i));
        m_storages.append({storageData, &threadData});
    }
}

bool ExecutionContextActivator::isPushed(const StorageData *storageData) const
{
    return std::any_of(m_storages.cbegin(), m_storages.cend(),
                       [storageData](const auto &pushed) { return pushed.first == storageData; });
}

// ---- Engine steps ------------------------------------------------------------------------

static thread_local AdapterDeletionScope *s_innermostDeletionScope = nullptr;

static int currentLoopLevel()
{
    return QThread::currentThread()->loopLevel();
}

AdapterDeletionScope::AdapterDeletionScope(int loopLevel)
    : m_outer(std::exchange(s_innermostDeletionScope, this))
    , m_loopLevel(loopLevel)
{
}

AdapterDeletionScope::AdapterDeletionScope()
    : AdapterDeletionScope(currentLoopLevel())
{
}

AdapterDeletionScope::AdapterDeletionScope(InNextLoop)
    : AdapterDeletionScope(currentLoopLevel() + 1)
{
}

AdapterDeletionScope::AdapterDeletionScope(TaskInterface *startingAdapter)
    : AdapterDeletionScope(s_startingAdapterOnly)
{
    m_startingAdapter = startingAdapter;
}

// Closed first, so what a deleted adapter may finish goes elsewhere.
AdapterDeletionScope::~AdapterDeletionScope()
{
    s_innermostDeletionScope = m_outer;
    qDeleteAll(m_adapters);
}

// What a deleted adapter finishes may come back here: the list is taken first.
void AdapterDeletionScope::deleteTaken()
{
    while (!m_adapters.isEmpty())
        qDeleteAll(std::exchange(m_adapters, {}));
}

bool AdapterDeletionScope::takesFinished() const
{
    return m_loopLevel != s_startingAdapterOnly;
}

// An adapter that ends inside its own start() goes once start() has returned, whatever scopes
// that start() opened meanwhile. Any other goes to the innermost scope that takes finished
// adapters, if it finished at that scope's level: one that finished in a nested loop is deleted
// by that loop, and a scope further out is at a lower level still.
bool AdapterDeletionScope::adopt(TaskInterface *adapter)
{
    if (adoptStarting(adapter))
        return true;
    AdapterDeletionScope *scope = s_innermostDeletionScope;
    while (scope && !scope->takesFinished())
        scope = scope->m_outer;
    if (!scope || scope->m_adapters.size() >= s_capacity
        || scope->m_loopLevel != currentLoopLevel()) {
        return false;
    }
    scope->m_adapters.append(adapter);
    return true;
}

// Not the innermost scope: what the adapter's start() set off may have opened more.
AdapterDeletionScope *AdapterDeletionScope::startScopeOf(TaskInterface *adapter)
{
    for (AdapterDeletionScope *scope = s_innermostDeletionScope; scope; scope = scope->m_outer) {
        if (scope->m_startingAdapter == adapter)
            return scope;
    }
    return nullptr;
}

bool AdapterDeletionScope::adoptStarting(TaskInterface *adapter)
{
    AdapterDeletionScope *scope = startScopeOf(adapter);
    if (!scope)
        return false;
    scope->m_startingAdapter = nullptr;
    scope->m_adapters.append(adapter);
    return true;
}

void AdapterDeletionScope::allowDeletionWhileStarting(TaskInterface *adapter)
{
    if (AdapterDeletionScope *scope = startScopeOf(adapter))
        scope->m_startingAdapter = nullptr;
}

// The code of a start() that made its own task stop may still read the adapter once that code
// is back. The task object's destructor is code of the recipe, as its handlers are: what it sets
// off in the tree (a signal that ends another task, a cancel) waits until it has returned.
void discardAdapter(TaskTreePrivate *tree, std::unique_ptr<TaskInterface> adapter)
{
    QObject::disconnect(adapter.get(), &TaskInterface::done, nullptr, nullptr);
    if (AdapterDeletionScope::adoptStarting(adapter.get())) {
        adapter.release();
        return;
    }
    const TreeGuardLocker locker(tree);
    adapter.reset();
}

void deleteLaterOrNow(QObject *object)
{
    const QThread *thread = object->thread();
    if (!thread || thread->isFinished())
        delete object;
    else
        object->deleteLater();
}

TreeGuardLocker::TreeGuardLocker(TaskTreePrivate *tree)
    : m_tree(tree)
{
    m_tree->m_guard.lock();
}

TreeGuardLocker::~TreeGuardLocker()
{
    m_tree->m_guard.unlock();
    if (!m_tree->m_guard.isLocked())
        m_tree->postDeferredWork();
}

ActiveCall::ActiveCall(TaskTreePrivate *tree)
    : m_tree(tree)
{
    ++m_tree->m_activeCalls;
}

ActiveCall::~ActiveCall()
{
    --m_tree->m_activeCalls;
    m_tree->deleteIfOrphaned();
}

// The tree object is being deleted while code of this tree is on the stack: that code finishes
// silently, and what runs no code now stops at once.
void TaskTreePrivate::orphan()
{
    m_orphaned = true;
    if (m_runtimeRoot)
        deleteAdapters(m_runtimeRoot.get());
    for (BlockingRunState *run : std::as_const(m_blockingRuns))
        run->m_loop->quit();
}

void TaskTreePrivate::deleteAdapters(RuntimeTask *task)
{
    task->deleteAdapter();
    if (!task->m_container)
        return;
    for (const std::unique_ptr<RuntimeIteration> &iteration : task->m_container->m_iterations) {
        for (const std::shared_ptr<RuntimeTask> &child : iteration->m_children) {
            if (child)
                deleteAdapters(child.get());
        }
    }
}

void TaskTreePrivate::deleteIfOrphaned()
{
    if (m_orphaned && !isBusy())
        delete this;
}

void TaskTreePrivate::start()
{
    TASKING_SOFT_ASSERT(m_root, return;);
    TASKING_SOFT_ASSERT(!m_runtimeRoot, return;);
    const ActiveCall call(this);
    const quint64 run = ++m_runCount;
    m_cancelDeferred = false;
    m_asyncCount = 0;
    m_progressValue = 0;
    {
        TreeGuardLocker locker(this);
        emit q->started();
        if (!m_orphaned)
            emit q->asyncCountChanged(m_asyncCount);
        if (!m_orphaned)
            emit q->progressValueChanged(m_progressValue);
    }
    if (m_orphaned)
        return;
    for (auto it = m_storageHandlers.cbegin(); it != m_storageHandlers.cend(); ++it) {
        TASKING_SOFT_ASSERT(m_storages.contains(it.key()),
                            qWarning("The registered storage doesn't exist in task tree. Its "
                                     "handlers will never be called."));
    }
    m_runtimeRoot = std::make_shared<RuntimeTask>(*m_root, nullptr, 0);
    startRuntimeTask(m_runtimeRoot.get());
    increaseAsyncCount(run);
}

void TaskTreePrivate::stop()
{
    TASKING_SOFT_ASSERT(m_root, return;);
    if (!m_runtimeRoot)
        return;
    const ActiveCall call(this);
    stopRuntimeTask(m_runtimeRoot.get());
    if (m_orphaned)
        return;
    endRun(DoneWith::Cancel);
}

// A cancel from inside one of the tree's handlers or signals would free what that code still
// uses: it waits until the code has returned.
void TaskTreePrivate::cancelOrDefer()
{
    if (!m_guard.isLocked()) {
        stop();
        return;
    }
    m_cancelDeferred = true;
}

void TaskTreePrivate::advanceProgress(int byValue)
{
    if (byValue == 0 || m_orphaned)
        return;
    TASKING_SOFT_ASSERT(byValue > 0, );
    TASKING_SOFT_ASSERT(m_progressValue + byValue <= m_root->taskCount(), );
    m_progressValue += byValue;
    TreeGuardLocker locker(this);
    emit q->progressValueChanged(m_progressValue);
}

// Every group of the run has had its done step. Storages that groups still on the stack hold end
// now, so that done is the run's last word.
void TaskTreePrivate::endRun(DoneWith doneWith)
{
    std::shared_ptr<RuntimeTask> root = std::move(m_runtimeRoot);
    root->m_container->releaseStorages();
    root.reset();
    if (m_orphaned)
        return;
    emitDone(doneWith);
}

void TaskTreePrivate::emitDone(DoneWith doneWith)
{
    if (m_orphaned)
        return;
    TASKING_SOFT_ASSERT(m_progressValue == m_root->taskCount(), );
    // Before any receiver, which may delete the tree.
    endBlockingRuns(doneWith);
    TreeGuardLocker locker(this);
    emit q->done(doneWith);
}

void TaskTreePrivate::increaseAsyncCount(quint64 run)
{
    if (!m_runtimeRoot || m_orphaned || run != m_runCount)
        return;
    ++m_asyncCount;
    TreeGuardLocker locker(this);
    emit q->asyncCountChanged(m_asyncCount);
}

void TaskTreePrivate::startRuntimeTask(RuntimeTask *task)
{
    if (task->m_itemNode.isTask())
        startTask(task);
    else
        startGroup(task);
}

void TaskTreePrivate::startGroup(RuntimeTask *task)
{
    const GroupNode &groupNode = *task->m_itemNode.m_groupNode;
    task->m_container = std::make_unique<RuntimeContainer>(groupNode, task);
    RuntimeContainer *container = task->m_container.get();
    container->createStorageInstances();
    if (const GroupSetupHandler &setupHandler = groupNode.m_groupHandler.m_setupHandler)
        task->m_state = invokeHandler(container, setupHandler);
    if (task->m_state != SetupResult::Continue) {
        if (container->countsProgress())
            advanceProgress(groupNode.m_taskCount);
        container->m_successBit = task->m_state == SetupResult::StopWithSuccess;
    }
    continueContainer(container);
}

// The engine takes the adapter over only once its setup handler has returned, so that nothing
// the handler sets off deletes the task object the handler holds.
void TaskTreePrivate::startTask(RuntimeTask *task)
{
    const TaskHandler &handler = *task->m_itemNode.m_taskHandler;
    RuntimeIteration *iteration = task->m_parentIteration;
    std::unique_ptr<TaskInterface> adapter;
    {
        // The task object's constructor is code of the recipe, as its handlers are.
        const TreeGuardLocker locker(this);
        adapter.reset(handler.m_createHandler());
    }
    if (handler.m_setupHandler)
        task->m_state = invokeHandler(iteration, handler.m_setupHandler, *adapter);
    if (m_orphaned)
        return;
    if (task->m_state != SetupResult::Continue) {
        const bool success = task->m_state == SetupResult::StopWithSuccess;
        discardAdapter(this, std::move(adapter));
        if (iteration->m_countsProgress)
            advanceProgress(1);
        iteration->removeChild(task);
        handleChildDone(iteration, success);
        return;
    }
    task->m_adapter = std::move(adapter);
    TaskInterface *started = task->m_adapter.get();
    // A weak reference: the adapter (and with it this connection) is owned by the task.
    QObject::connect(started, &TaskInterface::done, q,
                     [this, weakTask = task->weak_from_this()](DoneResult result) {
                         if (m_guard.isLocked()) {
                             deferTaskDone(weakTask, result);
                             return;
                         }
                         const ActiveCall call(this);
                         handleTaskDoneIfRunning(weakTask, result);
                     });
    // An adapter that finishes inside its own start() is deleted as soon as start() returns:
    // none of its code is running any more, and a long synchronous run does not pile up
    // deferred deletions.
    const AdapterDeletionScope scope(started);
    started->start();
}

// A done that arrives after the task was stopped, destroyed or already done goes nowhere.
void TaskTreePrivate::handleTaskDoneIfRunning(const std::weak_ptr<RuntimeTask> &weakTask,
                                              DoneResult result)
{
    const std::shared_ptr<RuntimeTask> task = weakTask.lock();
    if (task && task->m_adapter && task->m_state == SetupResult::Continue)
        handleTaskDone(task.get(), result);
}

// The adapter leaves the task before its done handler runs: whatever that handler sets off,
// the adapter is inside its done emission and goes only later. A done that came from outside
// the tree's own code on the stack is one more asynchronous step.
void TaskTreePrivate::handleTaskDone(RuntimeTask *task, DoneResult result)
{
    const bool fromOutside = m_activeCalls == 1;
    const quint64 run = m_runCount;
    std::unique_ptr<TaskInterface> adapter = std::move(task->m_adapter);
    const bool success = callTaskDoneHandler(task, *adapter, doneResultToDoneWith(result));
    releaseFinishedAdapter(adapter.release());
    if (m_orphaned)
        return;
    task->m_state = boolToSetupResult(success);
    RuntimeIteration *iteration = task->m_parentIteration;
    iteration->removeChild(task);
    handleChildDone(iteration, success);
    if (fromOutside)
        increaseAsyncCount(run);
}

// The adapter is still inside its done emission, so it is deleted later: with its connections
// when the open deletion scope closes, or else through the event loop.
void TaskTreePrivate::releaseFinishedAdapter(TaskInterface *adapter)
{
    if (AdapterDeletionScope::adopt(adapter))
        return;
    if (!m_orphaned)
        QObject::disconnect(adapter, &TaskInterface::done, q, nullptr);
    adapter->deleteLater();
}

// A done from inside one of this tree's handlers (a barrier advanced there, a nested event
// loop) waits until the handler has returned and control is back in the event loop.
void TaskTreePrivate::deferTaskDone(const std::weak_ptr<RuntimeTask> &task, DoneResult result)
{
    m_deferredDones.push_back({task, result});
}

void TaskTreePrivate::postDeferredWork()
{
    if ((m_deferredDones.empty() && !m_cancelDeferred) || m_deferredWorkPosted || m_orphaned)
        return;
    m_deferredWorkPosted = true;
    QMetaObject::invokeMethod(
        q, [this] { handleDeferredWork(); }, Qt::QueuedConnection);
}

void TaskTreePrivate::handleDeferredWork()
{
    m_deferredWorkPosted = false;
    if (m_guard.isLocked())
        return; // inside a nested event loop of a handler; posted again when it returns
    const ActiveCall call(this);
    if (std::exchange(m_cancelDeferred, false)) {
        m_deferredDones.clear();
        stop();
        return;
    }
    const std::vector<DeferredDone> dones = std::exchange(m_deferredDones, {});
    for (const DeferredDone &done : dones)
        handleTaskDoneIfRunning(done.m_task, done.m_result);
}

// A group stopped from outside while it started its children (by what one of them set off)
// had its done step then: it is not continued again.
void TaskTreePrivate::continueContainer(RuntimeContainer *container)
{
    if (m_orphaned || container->m_runStorageDoneHandlers)
        return;
    RuntimeTask *parentTask = container->m_parentTask;
    if (parentTask->m_state == SetupResult::Continue) {
        const std::shared_ptr<RuntimeTask> keepAlive = parentTask->shared_from_this();
        startPendingChildren(container);
        if (container->m_runStorageDoneHandlers || m_orphaned)
            return;
    }
    if (parentTask->m_state == SetupResult::Continue)
        return;
    const bool bit =
        container->mergeChildResult(parentTask->m_state == SetupResult::StopWithSuccess);
    const bool success = callGroupDoneHandler(container, bit ? DoneWith::Success : DoneWith::Error);
    if (m_orphaned)
        return;
    parentTask->m_state = boolToSetupResult(success);
    RuntimeIteration *parentIteration = parentTask->m_parentIteration;
    if (!parentIteration) {
        TASKING_SOFT_ASSERT(m_runtimeRoot.get() == parentTask, );
        endRun(success ? DoneWith::Success : DoneWith::Error);
        return;
    }
    // Its storages end now, also when code of the group still on the stack keeps it.
    container->releaseStorages();
    if (m_orphaned)
        return;
    parentIteration->removeChild(parentTask); // may destroy this container
    handleChildDone(parentIteration, success);
}

void TaskTreePrivate::startPendingChildren(RuntimeContainer *container)
{
    RuntimeTask *parentTask = container->m_parentTask;
    const GroupNode &groupNode = container->m_groupNode;
    const int childCount = container->childCount();
    const int limit = groupNode.m_parallelLimit;
    if (container->m_iterationCount == 0) {
        if (container->m_loopActive && !continueLoop(container)) {
            if (container->countsProgress())
                advanceProgress(groupNode.m_taskCount);
            parentTask->m_state = boolToSetupResult(container->m_successBit);
            return;
        }
        container->createIteration();
    }
    GuardLocker locker(container->m_startGuard);
    while (limit == 0 || container->m_runningChildren < limit) {
        container->dropFinishedIterations();
        if (container->m_nextChild == childCount) {
            if (!continueLoop(container)) {
                if (!container->hasUnfinishedIterations())
                    parentTask->m_state = boolToSetupResult(container->m_successBit);
                return;
            }
            container->m_nextChild = 0;
            container->createIteration();
        }
        if (childCount == 0)
            continue;
        RuntimeIteration *iteration = container->m_iterations.back().get();
        const int childIndex = container->m_nextChild;
        iteration->m_children.push_back(std::make_shared<RuntimeTask>(
            groupNode.m_children.at(childIndex), iteration, childIndex));
        ++container->m_runningChildren;
        ++container->m_nextChild;
        startRuntimeTask(iteration->m_children.back().get());
        // Every child that ended meanwhile, this one or another that its start set off, was
        // handled as it ended; only the loop's own continuation waited for this point.
        if (parentTask->m_state != SetupResult::Continue || m_orphaned)
            return;
    }
}

bool TaskTreePrivate::continueLoop(RuntimeContainer *container)
{
    if (!container->m_loopActive)
        return false;
    const LoopData &loopData = *container->m_groupNode.m_loop->m_loopData;
    if (loopData.m_loopCount) {
        container->m_loopActive = container->m_iterationCount < *loopData.m_loopCount;
    } else if (loopData.m_condition) {
        container->m_loopActive =
            invokeHandler(container, loopData.m_condition, container->m_iterationCount);
    } else {
        // An endless loop over nothing would spin in the start loop forever.
        TASKING_SOFT_ASSERT(container->childCount() > 0,
                            qWarning("An endless loop with an empty body never ends, "
                                     "stopping it...");
                            container->m_loopActive = false;);
    }
    return container->m_loopActive;
}

static bool stopsGroup(WorkflowPolicy policy, bool success)
{
    return policy == WorkflowPolicy::StopOnSuccessOrError
           || (policy == WorkflowPolicy::StopOnSuccess && success)
           || (policy == WorkflowPolicy::StopOnError && !success);
}

// A stopped group keeps the result it stopped with.
void TaskTreePrivate::handleChildDone(RuntimeIteration *iteration, bool success)
{
    RuntimeContainer *container = iteration->m_parentContainer;
    RuntimeTask *parentTask = container->m_parentTask;
    iteration->markChildDone();
    --container->m_runningChildren;
    if (!container->m_stopped) {
        const bool bit = container->mergeChildResult(success);
        if (stopsGroup(container->m_groupNode.m_workflowPolicy, success)) {
            parentTask->m_state = boolToSetupResult(bit);
            stopRuntimeContainer(container);
        }
    }
    if (container->insideStartLoop())
        return;
    continueContainer(container);
}

// The adapter leaves the task before its done handler runs, as in handleTaskDone(). A group
// runs until its done step, also when it has stopped its children already; its storages end
// with that step, before the done handler of the parent that stops it.
void TaskTreePrivate::stopRuntimeTask(RuntimeTask *task)
{
    if (task->m_adapter) {
        std::unique_ptr<TaskInterface> adapter = std::move(task->m_adapter);
        task->m_state = SetupResult::StopWithError;
        callTaskDoneHandler(task, *adapter, DoneWith::Cancel);
        discardAdapter(this, std::move(adapter));
    } else if (task->m_container && task->isRunning()) {
        RuntimeContainer *container = task->m_container.get();
        task->m_state = SetupResult::StopWithError;
        stopRuntimeContainer(container);
        if (m_orphaned)
            return;
        callGroupDoneHandler(container, DoneWith::Cancel);
        if (m_orphaned)
            return;
        container->releaseStorages();
    }
}

// Once only: a second stop would credit the children it never started again.
void TaskTreePrivate::stopRuntimeContainer(RuntimeContainer *container)
{
    if (std::exchange(container->m_stopped, true))
        return;
    const GroupNode &groupNode = container->m_groupNode;
    const int childCount = container->childCount();
    for (const std::unique_ptr<RuntimeIteration> &iteration : container->m_iterations) {
        for (const std::shared_ptr<RuntimeTask> &child : iteration->m_children) {
            if (!child || !child->isRunning())
                continue;
            iteration->markChildDone();
            stopRuntimeTask(child.get());
            if (m_orphaned)
                return;
        }
        if (!iteration->m_countsProgress)
            continue;
        int neverStarted = 0;
        for (int i = iteration->m_doneCount; i < childCount; ++i)
            neverStarted += groupNode.m_children.at(i).taskCount();
        advanceProgress(neverStarted);
    }
    const int loopCount = container->loopCountForProgress();
    const int remaining = loopCount - container->m_iterationCount;
    if (remaining > 0 && container->countsProgress())
        advanceProgress(remaining * (groupNode.m_taskCount / loopCount));
}

bool TaskTreePrivate::callTaskDoneHandler(RuntimeTask *task, const TaskInterface &adapter,
                                          DoneWith doneWith)
{
    const TaskHandler &handler = *task->m_itemNode.m_taskHandler;
    RuntimeIteration *iteration = task->m_parentIteration;
    DoneResult result = doneWithToDoneResult(doneWith);
    if (handler.m_doneHandler && shouldCallDoneHandler(handler.m_callDoneIf, doneWith))
        result = invokeHandler(iteration, handler.m_doneHandler, adapter, doneWith);
    if (iteration->m_countsProgress)
        advanceProgress(1);
    return result == DoneResult::Success;
}

bool TaskTreePrivate::callGroupDoneHandler(RuntimeContainer *container, DoneWith doneWith)
{
    const GroupHandler &handler = container->m_groupNode.m_groupHandler;
    DoneResult result = doneWithToDoneResult(doneWith);
    if (handler.m_doneHandler && shouldCallDoneHandler(handler.m_callDoneIf, doneWith))
        result = invokeHandler(container, handler.m_doneHandler, doneWith);
    container->m_runStorageDoneHandlers = true;
    return result == DoneResult::Success;
}

void TaskTreePrivate::runStorageHandler(const StorageBase &storage, void *instance,
                                        StorageInstanceHandler StorageHandler::*which)
{
    if (m_orphaned)
        return;
    const auto it = m_storageHandlers.constFind(storage);
    if (it == m_storageHandlers.cend())
        return;
    // A copy: the handler may register storage handlers and so change the hash.
    const StorageInstanceHandler handler = (*it).*which;
    if (!handler)
        return;
    TreeGuardLocker locker(this);
    handler(instance);
}

} // namespace Tasking::Internal
