#pragma once

#include <QtGlobal>

#include <memory>

class QProcess;

namespace ChildProcess {

// Asks a child fixture to end and kills it when it does not within timeoutMs,
// so no server or display outlives the test that started it.
void stop(QProcess &process, int timeoutMs);

enum class OnTerminate { End, Ignore };

// A /bin/sh child that turns into `sleep seconds` (exec, so a kill reaches the sleeper itself),
// ignoring the polite terminate request when asked. Returned once it is in place; null when it
// does not start.
std::unique_ptr<QProcess> startSleeper(double seconds, OnTerminate onTerminate);

// No process with this id is left, not even a zombie waiting to be reaped.
bool isGone(qint64 pid);

} // namespace ChildProcess
