#include "signal_quitter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr int s_signals[] = {SIGTERM, SIGINT};
// Written by the handler, read on the event loop: all a signal handler may safely do is write.
int s_pipe[2] = {-1, -1};

void setHandler(void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // The handler holds for one signal only: a second one ends a launcher that hangs on its way
    // out.
    action.sa_flags = SA_RESTART | (handler == SIG_DFL ? 0 : SA_RESETHAND);
    for (int signal : s_signals)
        sigaction(signal, &action, nullptr);
}

} // namespace

SignalQuitter::SignalQuitter(QObject *parent)
    : QObject(parent)
{
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "Cannot watch for termination signals:" << std::strerror(errno);
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalQuitter::quit);
    setHandler(&SignalQuitter::onSignal);
}

SignalQuitter::~SignalQuitter()
{
    if (!m_notifier)
        return;
    setHandler(SIG_DFL);
    m_notifier.reset();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

void SignalQuitter::onSignal(int signal)
{
    const int savedErrno = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = savedErrno;
}

void SignalQuitter::quit()
{
    char byte = 0;
    while (::read(s_pipe[0], &byte, 1) > 0) {
    }
    qDebug() << "Quitting on signal" << int(byte);
    QCoreApplication::quit();
}
