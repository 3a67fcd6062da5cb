// What the launcher program embeds and registers before start-up: the entry
// module, the content module and its versions, the Controls configuration and
// the resource trees as stored.
#include "testfiles.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QResource>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlprivate.h>

#include <memory>

using TestSupport::readFile;

// The tables of ahead-of-time compiled functions that Qt's QML compiler
// generates for the module's design components, in namespaces named after each
// file's resource path.
namespace QmlCacheGeneratedCode {
#define LAUNCHER_AOT_TABLE(unit)                                                                   \
    namespace unit {                                                                               \
    extern const QQmlPrivate::AOTCompiledFunction aotBuiltFunctions[];                             \
    }
LAUNCHER_AOT_TABLE(_qt_qml_content_Button_ui_0x2e_qml)
LAUNCHER_AOT_TABLE(_qt_qml_content_Checkbox_ui_0x2e_qml)
LAUNCHER_AOT_TABLE(_qt_qml_content_CheckboxImages_ui_0x2e_qml)
LAUNCHER_AOT_TABLE(_qt_qml_content_CheckboxImages_1_ui_0x2e_qml)
LAUNCHER_AOT_TABLE(_qt_qml_content_IconsCards_ui_0x2e_qml)
LAUNCHER_AOT_TABLE(_qt_qml_content_IconsCheckbox_ui_0x2e_qml)
#undef LAUNCHER_AOT_TABLE
} // namespace QmlCacheGeneratedCode

namespace {

// Import path each engine adds so that `import content` and the Main module resolve from the
// embedded `qrc:/qt/qml` tree.
const QString importPath = QStringLiteral("qrc:/qt/qml");

// Walks the whole resource tree recursively and keeps the files under `:/qt/qml/` plus the
// Controls configuration. The list follows the iterator's order unsorted, and is empty when none
// of ours is embedded.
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

// The module's design components, in the order the module declares them.
const QStringList designComponents = {
    QStringLiteral("Button"),         QStringLiteral("Checkbox"),
    QStringLiteral("CheckboxImages"), QStringLiteral("CheckboxImages_1"),
    QStringLiteral("IconsCards"),     QStringLiteral("IconsCheckbox"),
};

// Maps a type to its file name in the content module: "Button" gives "Button.ui.qml". The callers
// prefix `:/qt/qml/content/` or `qrc:/qt/qml/content/` to reach the resource.
QString designComponentFile(const QString &type)
{
    return type + QLatin1String(".ui.qml");
}

// What the engine says on the disk-cache channel while it loads a component:
// it speaks up when a file has no compiled unit to take.
class DiskCacheLog
{
public:
    // Drops lines kept by an earlier recorder, enables debug output for the disk-cache category,
    // then installs record and keeps the handler it replaces so other messages can still be passed
    // on.
    DiskCacheLog()
    {
        s_lines.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.diskcache.debug=true"));
        s_previous = qInstallMessageHandler(record);
    }
    // Puts the earlier handler back and sets empty filter rules, so any rules set earlier through
    // setFilterRules are not brought back.
    ~DiskCacheLog()
    {
        qInstallMessageHandler(s_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Copies are barred because every instance shares the static state and each destructor would
    // restore the handler again.
    DiskCacheLog(const DiskCacheLog &) = delete;
    DiskCacheLog &operator=(const DiskCacheLog &) = delete;

    // Returns the lines by value, so the caller can keep them after the recorder is destroyed.
    static QStringList lines() { return s_lines; }

private:
    // The category name must match exactly; any other message goes on to the previous handler, or
    // is dropped when there was none.
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "qt.qml.diskcache") == 0)
            s_lines.append(message);
        else if (s_previous)
            s_previous(type, context, message);
    }

    // Static because a plain function pointer is installed as handler and cannot reach an
    // instance.
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    // Test mode points the standard locations at test-only directories for the whole run.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Loads the entry file as the launcher does and expects exactly one root object, a visible
    // maximized QQuickWindow. Its functions are then called through the meta-object: progress
    // arguments 3 and 4 must give a progressBarValue of 0.75, that is 3 divided by 4. The string
    // argument is not checked.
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
        // The calls below run only once the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(QMetaObject::invokeMethod(window, "downloadProgress", Q_ARG(QVariant, 3),
                                          Q_ARG(QVariant, 4),
                                          Q_ARG(QVariant, QStringLiteral("x"))));
        QCOMPARE(window->property("progressBarValue").toReal(), 0.75);
        // downloadStart and downloadComplete must set downloading to true and then back to false,
        // in this order.
        QVERIFY(QMetaObject::invokeMethod(window, "downloadStart"));
        QCOMPARE(window->property("downloading").toBool(), true);
        QVERIFY(QMetaObject::invokeMethod(window, "downloadComplete"));
        QCOMPARE(window->property("downloading").toBool(), false);
    }

    // The configuration text must name the Basic style. Creating a Controls Button makes the
    // engine resolve a style, which QQuickStyle::name then reports. That style is read from the
    // file main names in QT_QUICK_CONTROLS_CONF.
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

    // The registered versions cover 254.0 through 254.254 and the unversioned import. Majors 255
    // and 253 must fail to import.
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
        // Row "254.0" gives "import content 254.0\nLabelKorv {}\n". The empty version gives
        // "import content \n…", an import without a version.
        component.setData("import content " + version + "\nLabelKorv {}\n", QUrl());

        std::unique_ptr<QObject> label(component.create());

        // create yields null when the import or the type fails, so a null object is the expected
        // outcome for the unavailable rows. The property is read only when an object exists.
        QCOMPARE(label != nullptr, available);
        if (available)
            QCOMPARE(label->property("built_with_QtText").toString(),
                     QStringLiteral("Built by KORV"));
    }

    // Reads the module's qmldir and keeps the lines whose second-to-last field is 254.0, the "Name
    // 254.0 File" type lines, of which there must be 24. Eight of them must appear consecutively:
    // Screen01, the six design components in order, then IconsCheckbox_1.
    void contentModuleDeclaresTheDesignComponents()
    {
        const QStringList lines =
            QString::fromUtf8(readFile(QStringLiteral(":/qt/qml/content/qmldir")))
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QStringList types;
        for (const QString &line : lines) {
            const QStringList fields = line.split(QLatin1Char(' '));
            // Lines with fewer than three fields are skipped before the index is taken, so
            // `fields.size() - 2` never goes below zero.
            if (fields.size() >= 3 && fields.at(fields.size() - 2) == QLatin1String("254.0"))
                types.append(line);
        }
        QCOMPARE(types.size(), 24);

        QStringList expected{QStringLiteral("Screen01 254.0 Screen01.ui.qml")};
        for (const QString &type : designComponents)
            expected.append(type + QLatin1String(" 254.0 ") + designComponentFile(type));
        expected.append(QStringLiteral("IconsCheckbox_1 254.0 IconsCheckbox_1.ui.qml"));
        // Anchors on the Screen01 line. mid then takes the next eight lines, so any other line
        // between them, or a different order, fails the comparison.
        const qsizetype first = types.indexOf(expected.constFirst());
        QVERIFY(first >= 0);
        QCOMPARE(types.mid(first, expected.size()), expected);
    }

    // Twelve rows in all: each of the six components at 254.0 and at 254.254, named like "Button
    // 254.254".
    void designComponentsAreTypes_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("version");
        for (const QString &type : designComponents) {
            for (const char *version : {"254.0", "254.254"})
                QTest::addRow("%s %s", qPrintable(type), version) << type << QByteArray(version);
        }
    }

    void designComponentsAreTypes()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, version);
        QQmlEngine engine;
        engine.addImportPath(importPath);
        QQmlComponent component(&engine);
        // Builds, for example, "import content 254.254\nButton {}\n". Only isReady is checked, so
        // the type must resolve and compile without being instantiated.
        component.setData("import content " + version + "\n" + type.toUtf8() + " {}\n", QUrl());

        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
    }

    // The two swatch files are large and repetitive: they are stored
    // compressed, and read back as their sources (above).
    void designComponentResources_data()
    {
        QTest::addColumn<QString>("type");
        for (const QString &type : designComponents)
            QTest::newRow(qPrintable(type)) << type;
    }

    // Each component file must exist with non-empty content. startsWith matches both
    // CheckboxImages and CheckboxImages_1, and only those two must be stored zlib-compressed.
    void designComponentResources()
    {
        QFETCH(QString, type);
        const QResource resource(QStringLiteral(":/qt/qml/content/") + designComponentFile(type));

        QVERIFY(resource.isValid());
        QVERIFY(resource.uncompressedSize() > 0);
        if (type.startsWith(QLatin1String("CheckboxImages")))
            QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    }

    // Loaded through its resource URL, each component takes its compiled unit
    // and the engine has nothing to say about a disk cache; a file without one
    // makes it speak.
    void designComponentsLoadCompiled_data()
    {
        // The "a cleaned path" row climbs out with ".." and back into content, naming
        // Button.ui.qml again, and must still find its compiled unit. The last row points at a
        // file expected to have none, so the engine must log.
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("compiled");
        for (const QString &type : designComponents)
            QTest::newRow(qPrintable(type))
                << QUrl(QStringLiteral("qrc:/qt/qml/content/") + designComponentFile(type)) << true;
        QTest::newRow("a cleaned path")
            << QUrl(QStringLiteral("qrc:///qt/qml/content/../content/Button.ui.qml")) << true;
        QTest::newRow("not compiled") << QUrl(QStringLiteral("qrc:/uncompiled.qml")) << false;
    }

    void designComponentsLoadCompiled()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, compiled);
        QQmlEngine engine;
        engine.addImportPath(importPath);
        QStringList log;
        {
            // Scoped so the handler and filter rules are restored before the comparison. The lines
            // are copied out while the recorder still exists, and a failing QVERIFY2 leaves the
            // scope through the same destructor.
            const DiskCacheLog recorder;
            QQmlComponent component(&engine, url);
            QVERIFY2(component.isReady(), qPrintable(component.errorString()));
            log = DiskCacheLog::lines();
        }
        // compiled true requires an empty log, compiled false at least one disk-cache line.
        QCOMPARE(log.isEmpty(), compiled);
    }

    // Every function of a component's compiled unit has its compiled form:
    // the enumeration values and the targets of its state changes, none
    // taking arguments.
    void designComponentsCompileEveryFunction_data()
    {
        using namespace QmlCacheGeneratedCode;
        using Table = const QQmlPrivate::AOTCompiledFunction *;
        // Each row pairs a generated table with the number of functions it must hold, e.g. 316 for
        // CheckboxImages.
        QTest::addColumn<Table>("table");
        QTest::addColumn<int>("functions");
        QTest::newRow("Button") << Table(_qt_qml_content_Button_ui_0x2e_qml::aotBuiltFunctions)
                                << 6;
        QTest::newRow("Checkbox") << Table(_qt_qml_content_Checkbox_ui_0x2e_qml::aotBuiltFunctions)
                                  << 8;
        QTest::newRow("CheckboxImages")
            << Table(_qt_qml_content_CheckboxImages_ui_0x2e_qml::aotBuiltFunctions) << 316;
        QTest::newRow("CheckboxImages_1")
            << Table(_qt_qml_content_CheckboxImages_1_ui_0x2e_qml::aotBuiltFunctions) << 101;
        QTest::newRow("IconsCards")
            << Table(_qt_qml_content_IconsCards_ui_0x2e_qml::aotBuiltFunctions) << 7;
        QTest::newRow("IconsCheckbox")
            << Table(_qt_qml_content_IconsCheckbox_ui_0x2e_qml::aotBuiltFunctions) << 3;
    }

    void designComponentsCompileEveryFunction()
    {
        QFETCH(const QQmlPrivate::AOTCompiledFunction *, table);
        QFETCH(int, functions);
        int count = 0;
        // The table ends at the first entry whose functionPtr is null. Every entry before it must
        // carry its own index as extraData, 0, 1, 2 and so on, and take no arguments. For Button,
        // entries 0 to 5 followed by the terminator give a count of 6.
        for (; table[count].functionPtr; ++count) {
            QCOMPARE(table[count].extraData, qintptr(count));
            QVERIFY(table[count].argumentTypes.isEmpty());
        }
        QCOMPARE(count, functions);
    }

    void embeddedQmlReadsBackAsItsSource_data()
    {
        QTest::addColumn<QString>("resource");
        QTest::addColumn<QString>("source");
        // One row for each .qml file in the embedded content folder, plus main.qml. Each is paired
        // with the same name under the source directory macros, whose string literals join with
        // "/" at compile time.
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
        // The emptiness check keeps two empty reads from passing as equal.
        const QByteArray expected = readFile(source);

        QVERIFY(!expected.isEmpty());
        QCOMPARE(readFile(resource), expected);
    }

    // Every file of ours is checked. None may use zstd, uncompressed files are allowed, and at
    // least one must be zlib-compressed.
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

    // The logo must be 38 by 38 with an alpha channel. Every pixel that is not fully transparent
    // must be white; QColor::rgb ignores alpha, so partly transparent white passes. At least one
    // visible pixel must exist, so a fully transparent image fails.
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

// Both variables must be set before QGuiApplication is constructed. The temporary directory lives
// until main returns, so one cache serves every test and is removed at exit.
int main(int argc, char *argv[])
{
    // As the launcher does, before any Qt object exists.
    qputenv("QT_QUICK_CONTROLS_CONF", ":/qtquickcontrols2.conf");
    // A disk cache of the run's own: what it holds decides whether a file
    // without a compiled unit loads from it.
    const QTemporaryDir diskCache;
    // The path is passed in the local 8-bit encoding.
    qputenv("QML_DISK_CACHE_PATH", diskCache.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    TestRegistration test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_registration.moc"
