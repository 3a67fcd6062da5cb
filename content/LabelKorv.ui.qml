import QtQuick

Item {
    id: labelQt

    property alias built_with_QtText: built_with_Qt.text
    property alias text_width: built_with_Qt.width
    property alias text_height: built_with_Qt.height
    property alias bg_visibility: bg.visible

    width: 248
    height: 80

    Rectangle {
        id: bg
        x: 0
        y: 0
        width: 248
        height: 80
        color: "#222222"
        radius: 8
    }

    Text {
        id: built_with_Qt
        x: 28
        y: 26
        width: 116
        height: 28
        color: "#ffffff"
        text: qsTr("Built by KORV")
        font.pixelSize: 20
        font.family: "Archivo"
        font.weight: Font.Bold
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }

    Rectangle {
        id: qt_logo
        y: 21
        width: 51
        height: 38
        anchors.right: parent.right
        anchors.rightMargin: 27
        color: "transparent"

        Image {
            x: 0
            y: 0
            source: "images/okz_w.png"
            fillMode: Image.Stretch
        }
    }
}
