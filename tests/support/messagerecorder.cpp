/*
 * Recorders share one process-wide Registry, which installs a single Qt message handler while any
 * recorder is live. Each message goes to every live recorder's list and then to the handler that
 * was installed before. A recorder's list exists from start() until its destructor, which
 * uninstalls the handler when the last recorder leaves.
 */
#include "messagerecorder.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <functional>

namespace {

struct Message
{
    QtMsgType type;
    QString text;
};

// The one message handler shared by every live recorder. Messages arrive from pool
// threads too, so the recorded lists are only touched under the mutex.
class Registry
{
public:
    static Registry &instance()
    {
        // Never destroyed: a recorder may end after main() as a static of a test.
        static auto *registry = new Registry;
        return *registry;
    }

    // Starts recording for recorder, with an empty list.
    void start(const MessageRecorder *recorder)
    {
        QMutexLocker locker(&m_mutex);
        // operator[] makes the entry for a new recorder and empties an existing one, so start()
        // also restarts recording.
        m_recorded[recorder].clear();
        const QtMessageHandler current = qInstallMessageHandler(&handleMessage);
        // The previous handler is remembered only when it is not ours, so a second start() never
        // makes the handler forward to itself in an endless loop.
        if (current != &handleMessage)
            m_previous = current;
    }

    void stop(const MessageRecorder *recorder)
    {
        QMutexLocker locker(&m_mutex);
        m_recorded.remove(recorder);
        // Other recorders still need the handler.
        if (!m_recorded.isEmpty())
            return;
        // Hand back only what we took: the test framework may have replaced us since.
        const QtMessageHandler current = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(current == &handleMessage ? m_previous : current);
    }

    void clear(const MessageRecorder *recorder)
    {
        QMutexLocker locker(&m_mutex);
        m_recorded[recorder].clear();
    }

    bool anyOf(const MessageRecorder *recorder,
               const std::function<bool(const Message &)> &predicate) const
    {
        QMutexLocker locker(&m_mutex);
        // The predicate runs while the lock is held.
        const QList<Message> messages = m_recorded.value(recorder);
        return std::any_of(messages.cbegin(), messages.cend(), predicate);
    }

    QStringList texts(const MessageRecorder *recorder, QtMsgType type) const
    {
        QMutexLocker locker(&m_mutex);
        QStringList texts;
        for (const Message &message : m_recorded.value(recorder)) {
            if (message.type == type)
                texts << message.text;
        }
        return texts;
    }

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context,
                              const QString &text)
    {
        Registry &registry = instance();
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker locker(&registry.m_mutex);
            // Each message goes to every live recorder. The previous handler is read under the
            // lock but called after it is released, so that handler can log without deadlocking on
            // the non-recursive mutex.
            for (QList<Message> &messages : registry.m_recorded)
                messages.append({type, text});
            previous = registry.m_previous;
        }
        if (previous)
            previous(type, context, text);
    }

    mutable QMutex m_mutex;
    // Keyed by recorder address; an entry exists only from start() until stop().
    QHash<const MessageRecorder *, QList<Message>> m_recorded;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

MessageRecorder::MessageRecorder(QObject *parent)
    : QObject(parent)
{
    start();
}

MessageRecorder::~MessageRecorder()
{
    Registry::instance().stop(this);
}

void MessageRecorder::start()
{
    Registry::instance().start(this);
}

bool MessageRecorder::contains(const QString &text) const
{
    return Registry::instance().anyOf(
        this, [&text](const Message &message) { return message.text.contains(text); });
}

bool MessageRecorder::contains(const QRegularExpression &expression) const
{
    return Registry::instance().anyOf(this, [&expression](const Message &message) {
        return expression.match(message.text).hasMatch();
    });
}

QStringList MessageRecorder::messages(QtMsgType type) const
{
    return Registry::instance().texts(this, type);
}

void MessageRecorder::clear()
{
    Registry::instance().clear(this);
}
