#pragma once

#include <QtCore/QtGlobal>

#include <chrono>
#include <functional>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace Tasking {

// One-shot timeouts of the calling thread, fired strictly in the order of their deadlines on
// the monotonic clock, never before them. Everything here belongs to the calling thread.

// Registers a timeout and answers its id (1, 2, 3, ... per thread, never reused). The callback
// runs from the thread's event loop, at the earliest on its next turn, and only while `context`
// (which must be given) exists. A negative timeout counts as zero.
int scheduleTimeout(std::chrono::milliseconds timeout, QObject *context,
                    const std::function<void()> &callback);
// Forgets a pending timeout; it never fires. Once the thread's registry is gone (as while statics
// are destroyed at exit), does nothing.
void removeTimerId(int timerId);
// Identifies the calling thread's registry of timeouts; 0 before its first timeout. Timer ids
// repeat from thread to thread, this never does, not even for threads one after another.
quint64 currentTimeoutRegistry();

} // namespace Tasking
