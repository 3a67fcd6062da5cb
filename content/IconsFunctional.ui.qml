import QtQuick

Item {
    id: iconsFunctional
    width: 48
    height: 48
    state: "state_icon_Close"

    SvgPathItem {
        id: close_Vector
        x: 10
        y: 10
        width: 28
        height: 28
        fillColor: "#ffffff"
        strokeColor: "transparent"
        strokeWidth: 1
        path: "M 25.18 0 L 28 2.82 L 16.82 14 L 28 25.18 L 25.18 28 L 14 16.82 L 2.82 28 L 0 25.18 L 11.18 14 L 0 2.82 L 2.82 0 L 14 11.18 Z"
    }

    SvgPathItem {
        id: arrow_Vector
        x: 8
        y: 8
        width: 32
        height: 32
        fillColor: "#ffffff"
        strokeColor: "transparent"
        strokeWidth: 1
        path: "M 13.18 2.82 L 16 0 L 32 16 L 16 32 L 13.18 29.18 L 24.34 18 L 0 18 L 0 14 L 24.34 14 Z"
    }

    states: [
        State {
            name: "state_icon_Close"
            PropertyChanges {
                target: arrow_Vector
                visible: false
            }
        },
        State {
            name: "state_icon_ArrowRight"
            extend: "state_icon_Close"
            PropertyChanges {
                target: close_Vector
                visible: false
            }
            PropertyChanges {
                target: arrow_Vector
                visible: true
            }
        }
    ]
}
