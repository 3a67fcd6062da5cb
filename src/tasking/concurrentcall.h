#pragma once

#include "tasktree.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFuture>
#include <QtCore/QFutureWatcher>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>

#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Tasking {

template<typename ResultType>
class ConcurrentCallTaskAdapter;

namespace Internal {

// Calls running on the global pool, by their adapter. The application object's destructor waits
// for that pool, so they are cancelled as it goes: a tree that outlives it would cancel them only
// later, and the program would never end.
void watchGlobalPoolCall(const void *adapter, const std::function<void()> &cancel);
void forgetGlobalPoolCall(const void *adapter);

} // namespace Internal

// One function call on a thread pool. A worker that takes QPromise<ResultType>& first
// delivers its result with addResult() and reports failure by cancelling its future. A call on
// the global pool still running when the application object goes is cancelled then.
template<typename ResultType>
class ConcurrentCall
{
    // The bound call refers back to this object.
    Q_DISABLE_COPY_MOVE(ConcurrentCall)

public:
    ConcurrentCall() = default;

    // The arguments are copied now: later changes of the caller's variables do not reach
    // the worker. Binding again replaces the previous call.
    template<typename Function, typename... Args>
    void bindCall(Function &&function, Args &&...args)
    {
        wrapConcurrent(std::forward<Function>(function), std::forward<Args>(args)...);
    }

    // Null means the global pool, looked up when the call starts. A pool destroyed before the
    // call starts makes it fail.
    void setThreadPool(QThreadPool *pool)
    {
        m_threadPool = pool;
        m_hasThreadPool = pool;
    }

    // The first result if one was delivered, else a default value; never waits.
    ResultType resultOrDefault() const
    {
        if (m_future.resultCount() > 0)
            return m_future.resultAt(0);
        return ResultType();
    }

    QFuture<ResultType> future() const { return m_future; }

private:
    template<typename Function, typename... Args>
    void wrapConcurrent(Function &&function, Args &&...args)
    {
        m_startHandler = [this, function = std::decay_t<Function>(std::forward<Function>(function)),
                          arguments =
                              std::tuple<std::decay_t<Args>...>(std::forward<Args>(args)...)] {
            QThreadPool *pool = m_threadPool ? m_threadPool.data() : QThreadPool::globalInstance();
            return std::apply(
                [&](const auto &...values) { return QtConcurrent::run(pool, function, values...); },
                arguments);
        };
    }

    bool hasLostThreadPool() const { return m_hasThreadPool && !m_threadPool; }

    std::function<QFuture<ResultType>()> m_startHandler;
    QPointer<QThreadPool> m_threadPool;
    bool m_hasThreadPool = false;
    QFuture<ResultType> m_future;

    friend class ConcurrentCallTaskAdapter<ResultType>;
};

template<typename ResultType>
class ConcurrentCallTaskAdapter final : public TaskAdapter<ConcurrentCall<ResultType>>
{
public:
    ~ConcurrentCallTaskAdapter() override
    {
        if (!m_watcher)
            return;
        Internal::forgetGlobalPoolCall(this);
        // Destroyed during the run: stop the worker and wait, so that nothing it uses goes away
        // under it. A worker that never looks at cancellation runs to its end first.
        m_watcher->cancel();
        m_watcher->waitForFinished();
    }

    void start() override
    {
        ConcurrentCall<ResultType> &call = *this->taskObject();
        if (call.hasLostThreadPool()) {
            qWarning("The thread pool of a ConcurrentCall was destroyed before the call started. "
                     "Stopping with an error.");
            emit this->done(DoneResult::Error);
            return;
        }
        if (!call.m_startHandler) {
            emit this->done(DoneResult::Error);
            return;
        }
        m_watcher = std::make_unique<QFutureWatcher<ResultType>>();
        QObject::connect(m_watcher.get(), &QFutureWatcherBase::finished, this, [this] {
            // Released before done() is emitted: a receiver may delete this adapter, and the
            // watcher is still inside its own signal.
            QFutureWatcher<ResultType> *watcher = m_watcher.release();
            watcher->deleteLater();
            Internal::forgetGlobalPoolCall(this);
            emit this->done(boolToDoneResult(!watcher->isCanceled()));
        });
        Internal::lendWaitingThreadTo(call.m_threadPool);
        call.m_future = call.m_startHandler();
        if (!call.m_threadPool || call.m_threadPool == QThreadPool::globalInstance())
            Internal::watchGlobalPoolCall(this,
                                          [future = call.m_future]() mutable { future.cancel(); });
        m_watcher->setFuture(call.m_future);
    }

private:
    std::unique_ptr<QFutureWatcher<ResultType>> m_watcher;
};

} // namespace Tasking
