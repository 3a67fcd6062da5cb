import QtQuick
import QtQuick.Controls

Item {
    id: buttonWithIcon
    width: 120
    height: 80

    property alias buttonName: control.text
    property alias btnWidth: buttonWithIcon.width

    signal clicked

    Button {
        id: control
        anchors.fill: parent
        opacity: 0
        text: "123"
        highlighted: false
        display: AbstractButton.TextOnly
        // No keyboard focus is drawn here, so keys must not reach it: only a click presses it.
        focusPolicy: Qt.NoFocus

        contentItem: Text {
            text: control.text
            font: control.font
            color: "red"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        onClicked: buttonWithIcon.clicked()
        // A double click asks once, as on a desktop icon: once this signal is handled, the button
        // reports no second click for it, and a launch starts one program, not two.
        onDoubleClicked: {}
    }
}
