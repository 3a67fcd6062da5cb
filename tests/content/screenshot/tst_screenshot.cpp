// The main screen with the application panel open, photographed as a real
// window on a private X display and kept in the build tree.
#include "xvfbdisplay.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int readyTimeoutMs = 90000;
constexpr int finishTimeoutMs = 90000;

const QString picturePath = QStringLiteral(LAUNCHER_ARTIFACTS "/main-screen-panel-open.png");

struct Landmark
{
    const char *what;
    QPoint where;
    const char *colour;
};

constexpr Landmark landmarks[] = {
    {"the panel", {300, 150}, "#222222"},
    {"the main view", {1000, 300}, "#ffffff"},
    {"the action button", {800, 1012}, "#222222"},
    {"the selected row's check mark", {28 + 524 + 14, 288 + 30 + 4}, "#ffffff"},
};

// Antialiased edges and rounding in the renderer may move a channel by a step or two.
bool closeTo(const QColor &seen, const QColor &expected)
{
    constexpr int tolerance = 6;
    return qAbs(seen.red() - expected.red()) <= tolerance
           && qAbs(seen.green() - expected.green()) <= tolerance
           && qAbs(seen.blue() - expected.blue()) <= tolerance;
}

bool savePicture(const QImage &picture)
{
    // Written in one piece: the scene polls for this file to end its test.
    QSaveFile file(picturePath);
    return file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG") && file.commit();
}

} // namespace

class TestScreenshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void mainScreenWithThePanelOpen();

private:
    QProcessEnvironment sceneEnvironment() const;
    bool waitUntilReady();

    XvfbDisplay m_display;
    QTemporaryDir m_userFolder;
    QProcess m_scene;
    QString m_output;
};

void TestScreenshot::initTestCase()
{
    QVERIFY(m_userFolder.isValid());
    QVERIFY(m_display.start());
    QFile::remove(picturePath);
}

void TestScreenshot::cleanup()
{
    if (m_scene.state() != QProcess::NotRunning) {
        m_scene.kill();
        m_scene.waitForFinished();
    }
    if (QTest::currentTestFailed())
        qWarning().noquote() << m_output + QString::fromLocal8Bit(m_scene.readAll());
}

QProcessEnvironment TestScreenshot::sceneEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                             "XDG_RUNTIME_DIR", "TMPDIR"})
        environment.insert(QString::fromLatin1(name), m_userFolder.path());
    XvfbDisplay::addClientEnvironment(environment, m_display.name());
    // Qt Quick's software renderer keeps Mesa, and the LLVM inside it, out of the process.
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    // Keeps the scene off any session bus: on an X display Qt reaches for one,
    // and libdbus leaves a read buffer behind at exit.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=")
                           + m_userFolder.filePath(QStringLiteral("no-bus")));
    // The scene learns that its picture is taken by reading the file back.
    environment.insert(QStringLiteral("QML_XHR_ALLOW_FILE_READ"), QStringLiteral("1"));
    environment.insert(QStringLiteral("LAUNCHER_SCREENSHOT"), picturePath);
    return environment;
}

// Whether the scene came to show what is to be pictured.
bool TestScreenshot::waitUntilReady()
{
    const QDeadlineTimer deadline(readyTimeoutMs);
    for (;;) {
        m_output += QString::fromLocal8Bit(m_scene.readAll());
        if (m_output.contains(QLatin1String("ready for the picture")))
            return true;
        if (m_scene.state() != QProcess::Running
            || !m_scene.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
}

void TestScreenshot::mainScreenWithThePanelOpen()
{
    m_scene.setProcessEnvironment(sceneEnvironment());
    m_scene.setProcessChannelMode(QProcess::MergedChannels);
    m_scene.start(QStringLiteral(SCREENS_TEST_PROGRAM),
                  {QStringLiteral("-input"), QStringLiteral(SCREENSHOT_SCENE)});
    QVERIFY2(m_scene.waitForStarted(), qPrintable(m_scene.errorString()));

    QVERIFY2(waitUntilReady(), "the scene never showed the open panel");

    const QImage picture = m_display.screenshot();
    QCOMPARE(picture.size(), QSize(1920, 1080));
    QVERIFY(savePicture(picture));
    for (const Landmark &landmark : landmarks) {
        const QColor seenColour = picture.pixelColor(landmark.where);
        const QString seen = seenColour.name();
        QVERIFY2(closeTo(seenColour, QColor(landmark.colour)),
                 qPrintable(
                     QStringLiteral("%1 shows %2 instead of %3")
                         .arg(QLatin1String(landmark.what), seen, QLatin1String(landmark.colour))));
    }

    QVERIFY(m_scene.waitForFinished(finishTimeoutMs));
    m_output += QString::fromLocal8Bit(m_scene.readAll());
    QCOMPARE(m_scene.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_scene.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestScreenshot)

#include "tst_screenshot.moc"
