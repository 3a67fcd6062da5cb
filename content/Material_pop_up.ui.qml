import QtQuick
import QtQuick.Controls

Item {
    id: material_pop_up
    width: 636
    height: 1080
    x: (1 - material_pop_up.openmenuTransitionPhase) * -636
    opacity: material_pop_up.openmenuTransitionPhase
    // Closed, the panel may still lie in view (under the side bands of a wide
    // window); it must not take clicks or wheel turns there.
    visible: material_pop_up.openmenuTransitionPhase > 0
    state: "state_type_Materials"

    required property real openmenuTransitionPhase
    required property NumberAnimation closemenuTransition
    property alias matSelection: listMaterial.selection

    signal appSelected(int appIndex)

    Rectangle {
        id: bg
        anchors.fill: parent
        color: "#222222"
    }

    Scrollbar {
        id: scrollbar
        objectName: "scrollbar"
        y: 288
        width: 4
        height: 764
        anchors.right: parent.right
        anchors.rightMargin: 12
        scrollPos: mouseScroll.normalizedValue > 1 ? 1 : mouseScroll.normalizedValue
    }

    MouseScroll {
        id: mouseScroll
        objectName: "mouseScroll"
        width: bg.width
        height: bg.height
        anchors.top: parent.top
        anchors.topMargin: 300
        minValue: 0
        maxValue: 200
    }

    MouseArea {
        id: mouseAreaList
        objectName: "mouseAreaList"
        x: 0
        y: 0
        width: bg.width
        height: bg.height

        Connections {
            target: mouseAreaList
            property real speed: 0.3

            function onWheel(wheel) {
                const value = mouseScroll.curValue + wheel.angleDelta.y * speed
                if (value < mouseScroll.minValue)
                    mouseScroll.curValue = mouseScroll.minValue
                else if (value > mouseScroll.maxValue)
                    mouseScroll.curValue = mouseScroll.maxValue
                else
                    mouseScroll.curValue = value
            }
        }
    }

    ListMaterial {
        id: listMaterial
        objectName: "listMaterial"
        x: 28
        y: 288
        width: 580
        height: 636
        visible: false
        onAppSelected: appIndex => material_pop_up.appSelected(appIndex)
    }

    Rectangle {
        id: bg1
        height: 288
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 0
        anchors.rightMargin: 0
        anchors.topMargin: 0
        color: "#222222"

        // Rows scrolled under the cover are out of sight: a press here must not choose one.
        MouseArea {
            anchors.fill: parent
        }
    }

    IconsFunctional {
        id: iconsFunctional
        objectName: "iconsFunctional"
        width: 48
        height: 48
        anchors.right: parent.right
        anchors.rightMargin: 28
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -488
        state: "state_icon_Close"
        clip: true

        Button {
            id: button
            anchors.fill: parent
            opacity: 0
            text: ""
            // No keyboard focus is drawn here, so keys must not reach it: only a click presses it.
            focusPolicy: Qt.NoFocus
            onClicked: material_pop_up.closemenuTransition.start()
        }
    }

    Text {
        id: setting_panel
        x: 28
        y: 32
        width: 176
        height: 40
        text: qsTr("Setting panel")
        color: "#ffffff"
        font.pixelSize: 30
        font.family: "Archivo"
        font.weight: Font.Normal
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }

    AssetsLoader {
        id: assetsLoaderInner
        objectName: "assetsLoaderInner"
        width: parent.width
        anchors.bottom: parent.bottom
        visible: mainWindow.downloading
        progressBarText: mainWindow.progressText
        progressBarValue: mainWindow.progressBarValue
        showLabel: false

        // Nor may a press on the box choose a row it hides.
        MouseArea {
            anchors.fill: parent
        }
    }

    states: [
        State {
            name: "state_type_Materials"
            PropertyChanges {
                target: listMaterial
                visible: true
                y: 288 - Math.min(mouseScroll.curValue, 180)
            }
            PropertyChanges {
                target: mouseScroll
                maxValue: 180
            }
        }
    ]
}
