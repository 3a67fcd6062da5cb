// Start-up of the launcher program on a private Xvfb against the demo
// repository on a private nginx: time from process start to the main screen
// (the log line of the first finished download run, written right after the
// root window has loaded the main screen), with a cold per-user folder (first
// start: empty list, logos to fetch) and a warm one (list and logos from an
// earlier run); medians of 5, and the largest peak RSS seen.
#include "benchsupport.h"
#include "launcherprocess.h"
#include "nginxserver.h"
#include "xvfbdisplay.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

namespace {

constexpr int runs = 5;
constexpr int startUpTimeoutMs = 60000;
// Lets the first frames of the main screen render before the peak RSS is read.
constexpr int settleMs = 1000;

const QString mainScreenShown = QStringLiteral("Download run finished");

struct Run
{
    double startUpMs = -1;
    double peakMiB = -1;
};

Run startOnce(const XvfbDisplay &display, const QUrl &packagesBase, const QString &userFolder)
{
    LauncherProcess launcher(QStringLiteral(LAUNCHER_BINARY), userFolder);
    launcher.setDisplay(display.name());
    launcher.setPackagesBase(packagesBase);
    if (!launcher.start())
        return {};
    Run run;
    run.startUpMs = double(launcher.waitForOutput(mainScreenShown, startUpTimeoutMs));
    if (run.startUpMs < 0) {
        qWarning().noquote() << "The main screen did not come up:\n" << launcher.output();
        return {};
    }
    QThread::msleep(settleMs);
    run.peakMiB = launcher.peakResidentKiB() / 1024.0;
    launcher.stop();
    return run;
}

bool measure(const char *label, const std::function<Run()> &startUp)
{
    QList<double> times;
    double peakMiB = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = startUp();
        if (run.startUpMs < 0)
            return false;
        times.append(run.startUpMs);
        peakMiB = std::max(peakMiB, run.peakMiB);
    }
    QTextStream(stdout) << label << ": start-up median " << Bench::median(times) << " ms (runs:";
    for (double time : std::as_const(times))
        QTextStream(stdout) << ' ' << time;
    QTextStream(stdout) << "), peak RSS at most " << QString::number(peakMiB, 'f', 1) << " MiB\n";
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    XvfbDisplay display;
    NginxServer server(QStringLiteral(LAUNCHER_DEMO_REPO));
    if (!display.start() || !server.start())
        return 1;
    const QUrl packagesBase = server.url(QStringLiteral("/packages/"));

    const bool coldMeasured = measure("cold per-user folder", [&] {
        QTemporaryDir user;
        return startOnce(display, packagesBase, user.path());
    });

    // One start fills the folder with the list and the logos; the measured ones reuse it.
    QTemporaryDir warmUser;
    const bool warmMeasured = startOnce(display, packagesBase, warmUser.path()).startUpMs >= 0
                              && measure("warm per-user folder", [&] {
                                     return startOnce(display, packagesBase, warmUser.path());
                                 });
    return coldMeasured && warmMeasured ? 0 : 1;
}
