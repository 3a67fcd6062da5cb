import QtQuick

Item {
    id: scrollbar
    width: 4
    height: 764

    property real scrollPos: 0

    Rectangle {
        id: base
        x: 0
        y: 0
        width: 4
        height: 764
        radius: 8
        color: "#1affffff"
    }

    Rectangle {
        id: filing
        objectName: "filing"
        x: 0
        y: scrollbar.scrollPos * 183
        width: 4
        height: 581
        radius: 8
        color: "#ffffff"
    }
}
