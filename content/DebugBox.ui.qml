import QtQuick

Rectangle {
    id: debugBox
    height: framerate.height + sync.height

    property var app
    // Light text for the dark translucent box the screen gives it.
    property color colorText: "#ffffff"

    Rectangle {
        id: rectangle2
        anchors.fill: parent
        anchors.margins: 16
        color: "#00000000"

        Text {
            id: framerate
            objectName: "framerate"
            anchors.left: parent.left
            // Kept in the box: a long title or version would run past it, off the screen.
            width: parent.width
            maximumLineCount: 1
            elide: Text.ElideRight
            y: 0
            height: framerate.font.pixelSize * 2
            color: debugBox.colorText
            font.pixelSize: 28
            // The catalogue's text, not markup: as rich text it could load pictures from
            // anywhere.
            text: debugBox.app?.title ?? ""
            textFormat: Text.PlainText
        }

        Text {
            id: sync
            objectName: "sync"
            anchors.left: parent.left
            width: parent.width
            maximumLineCount: 1
            elide: Text.ElideRight
            y: framerate.height
            height: sync.font.pixelSize * 2
            color: debugBox.colorText
            font.pixelSize: 28
            text: debugBox.app ? qsTr("Version: ") + (debugBox.app.availableVersion ?? "") : ""
            textFormat: Text.PlainText
        }
    }
}
