import QtQuick

// A scroll value between two bounds, moved by dragging with the left button.
// Pointer moves are collected as they come and applied on a 16 ms tick.
Item {
    id: root

    property real curValue: 0.5
    property real minValue: 0
    property real maxValue: 1
    property real normalizedValue: (root.curValue - root.minValue) / (root.maxValue - root.minValue)
    readonly property bool inputsNeedProcessing: status.useMouse

    function mousePressed(newPos) {
        status.currentPos = newPos
        status.lastPos = newPos
        status.useMouse = true
    }

    function mouseMoved(newPos) {
        status.currentPos = newPos
    }

    function mouseReleased(newPos) {
        status.useMouse = false
    }

    function processInputs() {
        if (root.inputsNeedProcessing)
            status.processInput()
    }

    QtObject {
        id: status

        property bool useMouse: false
        property vector2d lastPos: Qt.vector2d(0, 0)
        property vector2d currentPos: Qt.vector2d(0, 0)

        function processInput() {
            if (!status.useMouse)
                return
            const delta = status.lastPos.y - status.currentPos.y
            const moved = root.curValue + delta
            if (delta > 0)
                root.curValue = moved < root.maxValue ? moved : root.maxValue
            else if (delta < 0)
                root.curValue = moved > root.minValue ? moved : root.minValue
            status.lastPos = status.currentPos
        }
    }

    DragHandler {
        id: dragHandler
        target: null
        acceptedButtons: Qt.LeftButton
        enabled: true

        function centroidPos() {
            return Qt.vector2d(dragHandler.centroid.position.x, dragHandler.centroid.position.y)
        }

        onCentroidChanged: root.mouseMoved(dragHandler.centroidPos())
        onActiveChanged: {
            if (dragHandler.active)
                root.mousePressed(dragHandler.centroidPos())
            else
                root.mouseReleased(dragHandler.centroidPos())
        }
    }

    Timer {
        id: updateTimer
        interval: 16
        repeat: true
        running: root.inputsNeedProcessing
        onTriggered: root.processInputs()
    }
}
