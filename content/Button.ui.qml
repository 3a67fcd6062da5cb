import QtQuick

// A design button that only looks the part: no input handling, no clicked
// signal. The screens' push buttons come from QtQuick.Controls, whose explicit
// import outranks this type of the module's own folder.
Item {
    id: settingsbutton

    property alias open_setting_panelText: open_setting_panel.text

    width: 311
    height: 80
    state: "state_state_Idle"

    Rectangle {
        id: bg
        x: 0
        y: 0
        width: 311
        height: 80
        color: "#222222"
        radius: 8
    }

    Text {
        id: open_setting_panel
        x: 28
        y: 26
        width: 180
        height: 28
        color: "#ffffff"
        text: qsTr("Open app list")
        font.pixelSize: 20
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.family: "Archivo"
        font.weight: Font.Bold
    }

    IconsFunctional {
        id: iconsFunctional
        x: 235
        y: 16
        width: 48
        height: 48
        clip: true
        state: "state_icon_ArrowRight"
    }

    states: [
        State {
            name: "state_state_Idle"
        },
        State {
            name: "state_state_Hover"
            extend: "state_state_Idle"
            PropertyChanges {
                target: bg
                color: "#5c5c5d"
            }
        },
        State {
            name: "state_state_Pressed"
            extend: "state_state_Idle"
            PropertyChanges {
                target: bg
                color: "#b8b8b9"
            }
        }
    ]
}
