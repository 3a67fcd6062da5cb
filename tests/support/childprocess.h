#pragma once

class QProcess;

namespace ChildProcess {

// Asks a child fixture to end and kills it when it does not within timeoutMs,
// so no server or display outlives the test that started it.
void stop(QProcess &process, int timeoutMs);

} // namespace ChildProcess
