// What the launcher program embeds and registers before start-up: the entry
// module, the content module and its versions, the Controls configuration and
// the resource trees as stored.
#include "testfiles.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QResource>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using TestSupport::readFile;

namespace {

const QString importPath = QStringLiteral("qrc:/qt/qml");

QStringList embeddedFiles()
{
    QStringList files;
    QDirIterator it(QStringLiteral(":/"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Qt's own modules embed their files too; only ours are of interest.
        if (path.startsWith(QLatin1String(":/qt/qml/"))
            || path == QLatin1String(":/qtquickcontrols2.conf"))
            files.append(path);
    }
    return files;
}

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void entryFileShowsTheRootWindow()
    {
        QQmlApplicationEngine engine;
        engine.addImportPath(importPath);
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Main/main.qml")));

        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->visibility(), QWindow::Maximized);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(QMetaObject::invokeMethod(window, "downloadProgress", Q_ARG(QVariant, 3),
                                          Q_ARG(QVariant, 4),
                                          Q_ARG(QVariant, QStringLiteral("x"))));
        QCOMPARE(window->property("progressBarValue").toReal(), 0.75);
        QVERIFY(QMetaObject::invokeMethod(window, "downloadStart"));
        QCOMPARE(window->property("downloading").toBool(), true);
        QVERIFY(QMetaObject::invokeMethod(window, "downloadComplete"));
        QCOMPARE(window->property("downloading").toBool(), false);
    }

    void controlsStyleIsBasic()
    {
        QCOMPARE(
            readFile(QStringLiteral(":/qtquickcontrols2.conf")).contains("[Controls]\nStyle=Basic"),
            true);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQuick.Controls\nButton {}\n", QUrl());
        std::unique_ptr<QObject> button(component.create());
        QVERIFY2(button, qPrintable(component.errorString()));
        QCOMPARE(QQuickStyle::name(), QStringLiteral("Basic"));
    }

    void contentModuleVersions_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("available");
        QTest::newRow("254.0") << QByteArray("254.0") << true;
        QTest::newRow("254.254") << QByteArray("254.254") << true;
        QTest::newRow("unversioned") << QByteArray() << true;
        QTest::newRow("255.0") << QByteArray("255.0") << false;
        QTest::newRow("253.0") << QByteArray("253.0") << false;
    }

    void contentModuleVersions()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, available);
        QQmlEngine engine;
        engine.addImportPath(importPath);
        QQmlComponent component(&engine);
        component.setData("import content " + version + "\nLabelKorv {}\n", QUrl());

        std::unique_ptr<QObject> label(component.create());

        QCOMPARE(label != nullptr, available);
        if (available)
            QCOMPARE(label->property("built_with_QtText").toString(),
                     QStringLiteral("Built by KORV"));
    }

    void embeddedQmlReadsBackAsItsSource_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("source");
        const QDir content(QStringLiteral(":/qt/qml/content"));
        for (const QString &name : content.entryList({QStringLiteral("*.qml")}, QDir::Files))
            QTest::newRow(qPrintable(name))
                << content.filePath(name) << QStringLiteral(CONTENT_SOURCE_DIR "/") + name;
        QTest::newRow("main.qml") << QStringLiteral(":/qt/qml/Main/main.qml")
                                  << QStringLiteral(MAIN_SOURCE_DIR "/main.qml");
    }

    void embeddedQmlReadsBackAsItsSource()
    {
        QFETCH(QString, resource);
        QFETCH(QString, source);
        const QByteArray expected = readFile(source);

        QVERIFY(!expected.isEmpty());
        QCOMPARE(readFile(resource), expected);
    }

    void compressedResourcesUseZlib()
    {
        QStringList zlibCompressed;
        for (const QString &path : embeddedFiles()) {
            const QResource resource(path);
            QVERIFY2(resource.compressionAlgorithm() != QResource::ZstdCompression,
                     qPrintable(path));
            if (resource.compressionAlgorithm() == QResource::ZlibCompression)
                zlibCompressed.append(path);
        }
        // Without one compressed file the read-back test above proves nothing about inflating.
        QVERIFY(!zlibCompressed.isEmpty());
    }

    void logoIsAWhiteRgbaEmblem()
    {
        const QImage logo(QStringLiteral(":/qt/qml/content/images/okz_w.png"));

        QCOMPARE(logo.size(), QSize(38, 38));
        QVERIFY(logo.hasAlphaChannel());
        bool anyVisible = false;
        for (int y = 0; y < logo.height(); ++y) {
            for (int x = 0; x < logo.width(); ++x) {
                const QColor pixel = logo.pixelColor(x, y);
                if (pixel.alpha() == 0)
                    continue;
                anyVisible = true;
                QCOMPARE(pixel.rgb(), QColor(Qt::white).rgb());
            }
        }
        QVERIFY(anyVisible);
    }
};

int main(int argc, char *argv[])
{
    // As the launcher does, before any Qt object exists.
    qputenv("QT_QUICK_CONTROLS_CONF", ":/qtquickcontrols2.conf");
    QGuiApplication app(argc, argv);
    TestRegistration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registration.moc"
