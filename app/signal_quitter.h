#pragma once

#include <QObject>

#include <memory>

QT_BEGIN_NAMESPACE
class QSocketNotifier;
QT_END_NAMESPACE

// Turns SIGTERM and SIGINT (a session's logout, Ctrl+C in a terminal) into a quit of the event
// loop, so the launcher ends as on a normal close and removes its scratch folders, partial
// downloads included. A second such signal ends the process at once.
class SignalQuitter : public QObject
{
    Q_OBJECT

public:
    explicit SignalQuitter(QObject *parent = nullptr);
    ~SignalQuitter() override;

private:
    static void onSignal(int signal);
    void quit();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
