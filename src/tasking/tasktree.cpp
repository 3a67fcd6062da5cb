// The public face of the engine.

#include "tasktree_p.h"

#include <QtCore/QAbstractEventDispatcher>
#include <QtCore/QEventLoop>
#include <QtCore/QFuture>
#include <QtCore/QFutureInterface>
#include <QtCore/QFutureWatcher>
#include <QtCore/QTimer>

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

// A future that nobody else holds, so nobody can cancel it.
static QFuture<void> uncancellableFuture()
{
    QFutureInterface<void> futureInterface;
    futureInterface.reportStarted();
    return futureInterface.future();
}

// Refusals answer at once: each of these would otherwise wait forever or spin.
static bool canRunAndWait(const TaskTree *tree, const TaskTreePrivate *d)
{
    if (!d->m_root) {
        qWarning("The runAndWait() is called on a TaskTree without a recipe, returning an "
                 "error...");
        return false;
    }
    if (d->m_guard.isLocked()) {
        qWarning("The runAndWait() is called from one of the TaskTree handlers, returning an "
                 "error...");
        return false;
    }
    if (tree->thread() != QThread::currentThread()) {
        qWarning("The runAndWait() is called from a thread other than the TaskTree's, returning "
                 "an error...");
        return false;
    }
    return true;
}

DoneWith TaskTree::runAndWait()
{
    return runAndWait(uncancellableFuture());
}

DoneWith TaskTree::runAndWait(const QFuture<void> &future)
{
    if (future.isCanceled())
        return DoneWith::Cancel;
    if (!canRunAndWait(this, d.get()))
        return DoneWith::Error;
    QEventLoop loop; // gives an adopted thread its event dispatcher, where it can have one
    if (!QAbstractEventDispatcher::instance()) {
        qWarning("The runAndWait() is called on a thread without an event dispatcher, returning "
                 "an error...");
        return DoneWith::Error;
    }
    DoneWith result = DoneWith::Cancel;
    connect(this, &TaskTree::done, &loop, [&loop, &result](DoneWith doneWith) {
        result = doneWith;
        // Quits after the emission has returned.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QFutureWatcher<void> watcher;
    connect(&watcher, &QFutureWatcherBase::canceled, this, &TaskTree::cancel);
    watcher.setFuture(future);
    // A cancellation that landed since the check above may reach the watcher before the tree
    // runs, where cancel() does nothing; so look once more right before starting.
    QTimer::singleShot(0, &loop, [this, &loop, &future] {
        if (future.isCanceled())
            loop.quit();
        else
            start();
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (isRunning())
        cancel(); // the loop was ended from outside, as by QCoreApplication::exit()
    if (result == DoneWith::Cancel)
        QFuture<void>(future).cancel();
    return result;
}

DoneWith TaskTree::runAndWait(const Group &recipe)
{
    return runAndWait(recipe, uncancellableFuture());
}

DoneWith TaskTree::runAndWait(const Group &recipe, const QFuture<void> &future)
{
    TaskTree taskTree(recipe);
    return taskTree.runAndWait(future);
}

} // namespace Tasking
