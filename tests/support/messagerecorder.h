#pragma once

#include <QObject>
#include <QRegularExpression>
#include <QStringList>

// Records what reaches the Qt message channel while it lives, from any thread, so a
// test can look for a log line or count the warnings of a run. Every message still
// reaches the handler that was there before, so QTest's ignoreMessage and
// failOnWarning keep working. Recorders may overlap; each sees every message.
class MessageRecorder : public QObject
{
    Q_OBJECT

public:
    explicit MessageRecorder(QObject *parent = nullptr);
    ~MessageRecorder() override;

    // Forgets what was recorded and records from here on. QTest installs its own
    // handler when the tests start, so a recorder made earlier (a QML test's, made
    // with the engine) calls this from inside a test.
    Q_INVOKABLE void start();
    // True when a message recorded since the last start contains text.
    Q_INVOKABLE bool contains(const QString &text) const;
    // True when a message recorded since the last start matches expression.
    bool contains(const QRegularExpression &expression) const;
    // The messages of one type, in the order they arrived.
    QStringList messages(QtMsgType type) const;
    void clear();
};
