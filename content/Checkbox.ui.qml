import QtQuick

Item {
    id: checkbox

    property alias item_nameText: item_name.text

    width: 580
    height: 88
    state: "state_state_Idle"

    Rectangle {
        id: bg
        x: 0
        y: 0
        width: 580
        height: 88
        color: "#222222"
        radius: 8
    }

    CheckboxImages_1 {
        id: checkboxImages
        x: 8
        y: 8
        width: 72
        height: 72
        state: "state_type_Materials_Number_1"
    }

    Text {
        id: item_name
        x: 108
        y: 30
        width: 389
        height: 28
        color: "#ffffff"
        text: qsTr("Item name")
        font.pixelSize: 20
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        font.family: "Archivo"
        font.weight: Font.Normal
    }

    IconsCheckbox_1 {
        id: iconsCheckbox
        x: 524
        y: 30
        width: 28
        height: 28
        clip: true
        state: "state_name_CheckEmpty"
    }

    states: [
        State {
            name: "state_state_Idle"
        },
        State {
            name: "state_state_Pressed"
            extend: "state_state_Idle"
            PropertyChanges {
                target: bg
                color: "#b8b8b9"
            }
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
            name: "state_state_Active"
            extend: "state_state_Idle"
            PropertyChanges {
                target: bg
                color: "#3d3d3e"
            }
            PropertyChanges {
                target: iconsCheckbox
                state: "state_name_CheckFilled"
            }
        }
    ]
}
