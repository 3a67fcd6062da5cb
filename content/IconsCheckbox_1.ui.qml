import QtQuick

Item {
    id: iconsCheckbox
    width: 28
    height: 28
    state: "state_name_CheckEmpty"

    ArcItem {
        id: checkEmptyVector
        x: 2
        y: 2
        width: 24
        height: 24
        visible: false
        begin: 90
        end: 450.00001
        arcWidth: 12
        outlineArc: true
        fillColor: "transparent"
        strokeColor: "#989899"
        strokeWidth: 1
        antialiasing: true
    }

    SvgPathItem {
        id: checkFilledVector
        x: 2
        y: 2
        width: 24
        height: 24
        visible: false
        fillColor: "#ffffff"
        strokeColor: "transparent"
        strokeWidth: 1
        path: "M 12 24 C 18.627417 24 24 18.627417 24 12 C 24 5.372583 18.627417 0 12 0 C 5.372583 0 0 5.372583 0 12 C 0 18.627417 5.372583 24 12 24 Z M 9.666586 17.833334 L 3.833252 12 L 5.478251 10.355 L 9.666586 14.531668 L 18.521587 5.676666 L 20.166586 7.333333 Z"
    }

    states: [
        State {
            name: "state_name_CheckEmpty"
            PropertyChanges {
                target: checkEmptyVector
                visible: true
            }
        },
        State {
            name: "state_name_CheckFilled"
            PropertyChanges {
                target: checkFilledVector
                visible: true
            }
        }
    ]
}
