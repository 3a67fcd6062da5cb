#pragma once

#include <QString>
#include <QUrl>

#include <QStringList>

#include <memory>
#include <optional>

class LauncherProcessPrivate;

// The launcher program as a user starts it, with every per-user folder
// (data, configuration, cache, home, temporary files) inside one folder.
class LauncherProcess
{
public:
    LauncherProcess(const QString &program, const QString &userFolder);
    ~LauncherProcess();

    LauncherProcess(const LauncherProcess &) = delete;
    LauncherProcess &operator=(const LauncherProcess &) = delete;

    void setDisplay(const QString &display);
    void setPackagesBase(const QUrl &base);
    // A sanitizer build's leak check at a normal exit aborts on what the X11 platform's
    // system libraries (D-Bus) leave behind; off for runs that are about something else.
    void disableLeakCheck();
    // A command the program is started under, such as one that gives it a process namespace of
    // its own (which must fork it as a child); processId() is then that command's, and signals
    // go to the program.
    void setWrapper(const QStringList &command);

    bool start();
    // Milliseconds from start() until the program's output contains text;
    // -1 when it does not within timeoutMs or the program ends first.
    qint64 waitForOutput(const QString &text, int timeoutMs);
    QString output() const;
    // The lines of the program's warnings and errors.
    QStringList warnings() const;
    qint64 processId() const;
    bool isRunning() const;
    // The largest resident set the program has had so far, in kibibytes.
    qint64 peakResidentKiB() const;
    // Sends a signal to the program, as a session's logout or Ctrl+C in a terminal does.
    void sendSignal(int signal);
    // Waits for the program to end by itself; what main returned, or nothing when it does not
    // end in time or crashes.
    std::optional<int> waitForExit(int timeoutMs);
    // True when the program ends by itself in time and returns 0 from main.
    bool waitForCleanExit(int timeoutMs);
    void stop();

    // Where the program keeps modelData.json and the downloaded files.
    QString dataFolder() const;

private:
    std::unique_ptr<LauncherProcessPrivate> d;
};
