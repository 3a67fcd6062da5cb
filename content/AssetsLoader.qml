import QtQuick
import QtQuick.Controls

Rectangle {
    id: assetsLoader

    property string progressBarText
    property real progressBarValue
    property bool showLabel: false

    width: column.width + 100
    height: column.height + 100
    color: "#444444"
    radius: 4

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 10

        Row {
            spacing: 10
            anchors.horizontalCenter: parent.horizontalCenter

            BusyIndicator {
                id: busyIndicator
                width: 50
                height: 50
                anchors.verticalCenter: parent.verticalCenter
                running: true
                palette.dark: "white"
            }

            Text {
                text: qsTr("Downloading Assets...")
                color: "#ffffff"
                font.pixelSize: 30
                font.styleName: "Bold"
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Item {
            width: 1
            height: 30
        }

        Text {
            id: progressText
            anchors.left: progressBar.left
            color: "#ffffff"
            font.pixelSize: 16
            text: assetsLoader.progressBarText
        }

        ProgressBar {
            id: progressBar
            height: 10
            anchors.horizontalCenter: parent.horizontalCenter
            value: assetsLoader.progressBarValue
        }

        Row {
            spacing: 10
            anchors.horizontalCenter: parent.horizontalCenter
            visible: assetsLoader.showLabel

            LabelKorv {
                id: labelKorv
                width: 248
                height: 80
                text_width: 248
                text_height: 30
                bg_visibility: false
            }
        }
    }
}
