#pragma once

#include <QObject>
#include <QStringList>

// Keeps the messages of the Qt message channel so QML tests can look for log
// lines; messages still reach the handler that was there before.
class LogRecorder : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~LogRecorder() override;

    // Forgets what was recorded and records from here on. The test framework
    // installs its own handler once tests run, so this is called from a test.
    Q_INVOKABLE void start();
    // True when a message recorded since start() contains text.
    Q_INVOKABLE bool contains(const QString &text) const;

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext &context,
                              const QString &message);
};
