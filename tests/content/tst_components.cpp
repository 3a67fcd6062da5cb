// The design components of the QML module "content", offscreen. The picture
// swatch reads its pictures through relative file: URLs, so the tests write one
// fixture picture per name into a temporary folder laid out as the swatch
// expects and make it the working folder.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlEngineExtensionPlugin>
#include <QQuickStyle>
#include <QRect>
#include <QTemporaryDir>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(contentPlugin)

namespace {

const char *const pictureNames[] = {
    "LeathermatIcon.png",
    "FabricmatIcon.png",
    "PlasticTexturedmatIcon.png",
    "CarbonFibermatIcon.png",
    "StonematIcon.png",
    "WoodmatIcon.png",
    "GlassmatIcon.png",
    "CoppermatIcon.png",
    "BrushedSteelmatIcon.png",
    "SilvermatIcon.png",
    "CheckboxImagesfxIcon-6.png",
    "CheckboxImagesfxIcon-5.png",
    "CheckboxImagesfxIcon-4.tif",
    "CheckboxImagesfxIcon-3.png",
    "CheckboxImagesfxIcon-2.png",
    "CheckboxImagesfxIcon-1.png",
    "CheckboxImagesfxIcon.png",
    "CheckboxImagesmodelIcon-1.png",
    "CheckboxImagesmodelIcon.png",
    "CheckboxImagesmodelIcon-3.png",
    "CheckboxImagesmodelIcon-2.png",
    "CheckboxImagesfxIcon-7.png",
    "CheckboxImagesfxIcon-8.png",
    "CheckboxImagesfxIcon-9.png",
    "CheckboxImagesfxIcon-10.png",
};

// The swatch shows its bottom picture under every other one: that picture's
// transparent corners are smaller, so it shows through the corners of the
// picture above it.
const QString bottomPicture = QStringLiteral("LeathermatIcon.png");
constexpr int shownSize = 72;
constexpr int cornerSize = 12;
constexpr int bottomCornerSize = 4;

// Pictures of another size and shape than the 72x72 image that shows them, so
// the image's display settings show: stretched, they fill the square; shrunk
// four times across and twice down without smoothing or mipmaps, a band of
// stripes one picture pixel wide shows one of its two colours, never a blend.
constexpr int scaleAcross = 4;
constexpr int scaleDown = 2;
const QRect stripes(24, 48, 24, 8); // in shown pixels

QImage fixturePicture(const QColor &hue, int corner)
{
    QImage picture(shownSize * scaleAcross, shownSize * scaleDown, QImage::Format_ARGB32);
    picture.fill(hue);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int shownX = x / scaleAcross, shownY = y / scaleDown;
            const bool left = shownX < corner, right = shownX >= shownSize - corner;
            const bool top = shownY < corner, bottom = shownY >= shownSize - corner;
            if ((left || right) && (top || bottom))
                picture.setPixel(x, y, qRgba(0, 0, 0, 0));
            else if (stripes.contains(shownX, shownY) && x % 2 == 1)
                picture.setPixel(x, y, qRgba(0, 0, 0, 255));
        }
    }
    return picture;
}

} // namespace

class ComponentsSetup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        const QDir icons(m_workingFolder.filePath(QStringLiteral("content/images/Icons")));
        icons.mkpath(QStringLiteral("."));
        const int count = int(std::size(pictureNames));
        for (int i = 0; i < count; ++i) {
            const QString name = QString::fromLatin1(pictureNames[i]);
            const QColor hue = QColor::fromHsv(i * 360 / count, 255, 255);
            const int corner = name == bottomPicture ? bottomCornerSize : cornerSize;
            // The format follows the suffix: one picture is a TIFF.
            if (!fixturePicture(hue, corner).save(icons.filePath(name)))
                qWarning("Cannot write the fixture picture %s", qPrintable(name));
            m_hues.insert(name, hue.name());
        }
        m_previousFolder = QDir::currentPath();
        QDir::setCurrent(m_workingFolder.path());
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlContext *context = engine->rootContext();
        context->setContextProperty(
            QStringLiteral("fixture"),
            QVariantMap{{QStringLiteral("hues"), m_hues},
                        {QStringLiteral("bottomPicture"), bottomPicture},
                        {QStringLiteral("cornerSize"), cornerSize},
                        {QStringLiteral("bottomCornerSize"), bottomCornerSize},
                        {QStringLiteral("stripes"), stripes}});
        context->setContextProperty(QStringLiteral("sheetPath"), QStringLiteral(COMPONENTS_SHEET));
    }

    void cleanupTestCase() { QDir::setCurrent(m_previousFolder); }

private:
    QTemporaryDir m_workingFolder;
    QString m_previousFolder;
    QVariantMap m_hues;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_components, ComponentsSetup)

#include "tst_components.moc"
