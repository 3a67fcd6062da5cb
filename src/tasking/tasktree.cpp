// The public face of the engine.

#include "tasktree_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QFuture>
#include <QtCore/QFutureWatcher>
#include <QtCore/QThreadPool>

namespace Tasking {

using namespace Internal;

namespace {

// The local loop of a blocking run. Once it has returned, it deletes what the run handed to
// deferred deletion, and nothing the caller handed over before the call. Qt lets a deferred
// deletion through once the thread is back below the loop and event-handler level it was posted
// at, or at that level when asked for explicitly; inside an event sent to the loop the thread is
// one level deeper than the caller, and everything the run posted was posted deeper still.
class BlockingRunLoop final : public QEventLoop
{
public:
    void deleteWhatTheRunDeferred();

protected:
    bool event(QEvent *event) override;

private:
    static constexpr QEvent::Type s_deleteDeferred = QEvent::User;
};

void BlockingRunLoop::deleteWhatTheRunDeferred()
{
    QEvent event(s_deleteDeferred);
    QCoreApplication::sendEvent(this, &event);
}

bool BlockingRunLoop::event(QEvent *event)
{
    if (event->type() != s_deleteDeferred)
        return QEventLoop::event(event);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

// Marks a blocking run of the tree as on the stack, from the start of its loop to its return.
class BlockingRun
{
    Q_DISABLE_COPY_MOVE(BlockingRun)

public:
    BlockingRun(TaskTreePrivate *tree, QEventLoop *loop)
        : m_tree(tree)
        , m_state{loop, {}}
    {
        m_tree->m_blockingRuns.append(&m_state);
    }
    ~BlockingRun()
    {
        m_tree->m_blockingRuns.removeOne(&m_state);
        m_tree->deleteIfOrphaned();
    }

    std::optional<DoneWith> result() const { return m_state.m_result; }

private:
    TaskTreePrivate *const m_tree;
    BlockingRunState m_state;
};

// Blocking runs on the stack of this thread, and the pools it is lent back to meanwhile.
struct WaitingThread
{
    int m_blockingRuns = 0;
    QVarLengthArray<QThreadPool *, 2> m_lentTo;
};

thread_local WaitingThread s_waitingThread;

// A thread of a pool that waits in blocking runs is lent back to that pool: the runs' concurrent
// calls may queue there, and once every thread of the pool waited so, none of them would ever
// start. Lent to the global pool at once, where the calls queue by default, to another pool as the
// first call queues there; taken back as the outermost run returns, since the thread waits until
// then.
class PoolThreadLoan
{
    Q_DISABLE_COPY_MOVE(PoolThreadLoan)

public:
    PoolThreadLoan()
    {
        ++s_waitingThread.m_blockingRuns;
        lendWaitingThreadTo(nullptr);
    }
    ~PoolThreadLoan()
    {
        if (--s_waitingThread.m_blockingRuns > 0)
            return;
        for (QThreadPool *pool : std::exchange(s_waitingThread.m_lentTo, {}))
            pool->reserveThread();
    }
};

} // namespace

// The thread stays one of the pool's while it waits, so the pool outlives the loan.
void Internal::lendWaitingThreadTo(QThreadPool *pool)
{
    WaitingThread &thread = s_waitingThread;
    if (thread.m_blockingRuns == 0)
        return;
    if (!pool)
        pool = QThreadPool::globalInstance();
    if (!pool || thread.m_lentTo.contains(pool) || !pool->contains(QThread::currentThread()))
        return;
    pool->releaseThread();
    thread.m_lentTo.append(pool);
}

TaskTree::TaskTree()
    : d(new TaskTreePrivate(this))
{
}

TaskTree::TaskTree(const Group &recipe)
    : TaskTree()
{
    setRecipe(recipe);
}

// Deleted while its own code is on the stack (one of its handlers or signals, a task it is
// starting, its blocking run), the tree ends silently: that code returns without running
// anything more, and the private part goes with its last return.
TaskTree::~TaskTree()
{
    if (!d->isBusy())
        return;
    d->orphan();
    (void)d.release();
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

// Refusals answer at once: each of these would otherwise wait forever or spin.
bool TaskTreePrivate::canRunAndWait() const
{
    if (!m_root) {
        qWarning("The runAndWait() is called on a TaskTree without a recipe, returning an "
                 "error...");
        return false;
    }
    if (m_guard.isLocked()) {
        qWarning("The runAndWait() is called from one of the TaskTree handlers, returning an "
                 "error...");
        return false;
    }
    if (q->thread() != QThread::currentThread()) {
        qWarning("The runAndWait() is called from a thread other than the TaskTree's, returning "
                 "an error...");
        return false;
    }
    return true;
}

// A tree deleted during its run, also by what the run deferred, ends the run with Cancel and
// goes once this call has returned; a call on a tree that already runs waits for its end.
DoneWith TaskTreePrivate::runAndWait(const QFuture<void> *future)
{
    if (future && future->isCanceled())
        return DoneWith::Cancel;
    if (!canRunAndWait())
        return DoneWith::Error;
    BlockingRunLoop loop; // gives an adopted thread its event dispatcher, where it can have one
    if (!QAbstractEventDispatcher::instance()) {
        qWarning("The runAndWait() is called on a thread without an event dispatcher, returning "
                 "an error...");
        return DoneWith::Error;
    }
    const BlockingRun blockingRun(this, &loop);
    // Without a future nobody can cancel the run, and the watcher is left out. The tree starts
    // right after the last look at the future, with no event processed in between, so a
    // cancellation either finds the future cancelled there or reaches the running tree through
    // the watcher.
    std::optional<QFutureWatcher<void>> watcher;
    if (future) {
        watcher.emplace();
        QObject::connect(&*watcher, &QFutureWatcherBase::canceled, q, [this] { cancelOrDefer(); });
        watcher->setFuture(*future);
        if (future->isCanceled())
            return DoneWith::Cancel;
    }
    {
        const PoolThreadLoan poolThreadLoan;
        q->start();
        // Not done inside start(), or running already.
        if (!blockingRun.result() && m_runtimeRoot && !m_orphaned) {
            // The run's finished adapters are deleted once the loop has returned, with no
            // event-loop wake-up each. Opened only now: a handler inside start() may have run a
            // loop of the same level.
            const AdapterDeletionScope finishedAdapters{AdapterDeletionScope::InNextLoop()};
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (!blockingRun.result() && m_runtimeRoot && !m_orphaned)
            q->cancel(); // the loop was ended from outside, as by QCoreApplication::exit()
    }
    // Now: the thread may not run an event loop again, and a pool thread calling this in a loop
    // would pile them up.
    loop.deleteWhatTheRunDeferred();
    const DoneWith doneWith = blockingRun.result().value_or(DoneWith::Cancel);
    if (future && doneWith == DoneWith::Cancel)
        QFuture<void>(*future).cancel();
    return doneWith;
}

// The run's first end ends the call; a run started meanwhile from inside, after a cancel, goes
// on without it.
void TaskTreePrivate::endBlockingRuns(DoneWith doneWith)
{
    for (BlockingRunState *run : std::as_const(m_blockingRuns)) {
        if (run->m_result)
            continue;
        run->m_result = doneWith;
        run->m_loop->quit();
    }
}

DoneWith TaskTree::runAndWait()
{
    return d->runAndWait(nullptr);
}

DoneWith TaskTree::runAndWait(const QFuture<void> &future)
{
    return d->runAndWait(&future);
}

DoneWith TaskTree::runAndWait(const Group &recipe)
{
    return TaskTree(recipe).runAndWait();
}

DoneWith TaskTree::runAndWait(const Group &recipe, const QFuture<void> &future)
{
    return TaskTree(recipe).runAndWait(future);
}

} // namespace Tasking
