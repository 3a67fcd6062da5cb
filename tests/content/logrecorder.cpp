/*
 * Captures Qt log messages process-wide. handleMessage appends each message to a file-scope list
 * under a mutex and then passes it to the handler it replaced. start() installs the handler,
 * contains() scans the list, and the destructor restores the handler and empties the list. The
 * list, the mutex and the saved handler are statics, so every instance shares them.
 */
#include "logrecorder.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex recordMutex;
QStringList recordedMessages;
QtMessageHandler previousHandler = nullptr;
} // namespace

LogRecorder::~LogRecorder()
{
    // Hand back only what we took: the framework may have replaced us since.
    const QtMessageHandler current = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(current == &LogRecorder::handleMessage ? previousHandler : current);
    QMutexLocker locker(&recordMutex);
    recordedMessages.clear();
}

void LogRecorder::start()
{
    {
        QMutexLocker locker(&recordMutex);
        recordedMessages.clear();
    }
    const QtMessageHandler current = qInstallMessageHandler(&LogRecorder::handleMessage);
    // Calling start() a second time would otherwise save this handler as the previous one, and
    // every message would then recurse without end.
    if (current != &LogRecorder::handleMessage)
        previousHandler = current;
}

bool LogRecorder::contains(const QString &text) const
{
    QMutexLocker locker(&recordMutex);
    for (const QString &message : std::as_const(recordedMessages)) {
        if (message.contains(text))
            return true;
    }
    return false;
}

void LogRecorder::handleMessage(QtMsgType type, const QMessageLogContext &context,
                                const QString &message)
{
    {
        // The lock is released before chaining, so it is not held while the previous handler runs.
        QMutexLocker locker(&recordMutex);
        recordedMessages.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}
