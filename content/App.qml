import QtQuick
import QtQuick.Window

Window {
    id: mainWindow

    property bool downloading: false
    property string progressText: ""
    property real progressBarValue: 0

    function downloadProgress(num, total, text) {
        mainWindow.progressText = text
        mainWindow.progressBarValue = total > 0 ? num / total : 0
    }

    function downloadStart() {
        mainWindow.downloading = true
        mainWindow.progressText = qsTr("Downloading assets")
    }

    function downloadComplete() {
        mainWindow.downloading = false
        assetsLoader.visible = false
        // Assigning the same component again keeps the loaded screen and its state.
        loader.sourceComponent = screen01Component
    }

    width: 1920
    height: 1080
    visibility: Qt.platform.os === "android" ? Window.FullScreen : Window.Maximized
    visible: true
    title: qsTr("KORV Launcher")

    Rectangle {
        id: bg
        anchors.fill: parent
        color: "black"

        Loader {
            id: loader
            anchors.centerIn: parent
        }

        Component {
            id: screen01Component

            Screen01 {
                id: mainScreen
                transform: Scale {
                    readonly property real xRatio: bg.width / mainScreen.width
                    readonly property real yRatio: bg.height / mainScreen.height

                    origin.x: mainScreen.width / 2
                    origin.y: mainScreen.height / 2
                    xScale: Math.min(xRatio, yRatio)
                    yScale: Math.min(xRatio, yRatio)
                }
            }
        }

        Rectangle {
            id: assetsLoader
            anchors.fill: parent
            color: "#222222"

            AssetsLoader {
                id: assetsLoaderInner
                anchors.centerIn: parent
                progressBarText: mainWindow.progressText
                progressBarValue: mainWindow.progressBarValue
                showLabel: true
            }
        }
    }
}
