import QtQuick
import QtQuick.Controls

Rectangle {
    id: layoutFull
    width: 1920
    height: 1080
    color: "#00ffffff"
    border.color: "#00000000"

    required property NumberAnimation openmenuTransition
    required property real openmenuTransitionPhase

    Button {
        id: settingsbutton
        objectName: "settingsbutton"
        x: 28
        y: 972
        width: 311
        height: 80
        text: ""
        scale: 1 - 0.5 * layoutFull.openmenuTransitionPhase
        opacity: 1 - layoutFull.openmenuTransitionPhase
        background.opacity: 0
        // No keyboard focus is drawn here, so keys must not reach it: only a click presses it.
        focusPolicy: Qt.NoFocus

        onClicked: layoutFull.openmenuTransition.start()

        Rectangle {
            id: bg
            x: 0
            y: 0
            width: 311
            height: 80
            radius: 8
            color: settingsbutton.pressed ? "#B8B8B9" : settingsbutton.hovered ? "#5C5C5D" : "#222222"
        }

        Text {
            id: open_setting_panel
            x: 28
            y: 26
            width: 180
            height: 28
            text: qsTr("Open app list")
            color: "#ffffff"
            font.pixelSize: 20
            font.family: "Archivo"
            font.weight: Font.Bold
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }
    }
}
