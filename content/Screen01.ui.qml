import QtQuick
import QtQuick.Controls

Rectangle {
    id: rectangle1
    width: 1920
    height: 1080
    color: "#000000"
    border.width: 0

    property int selectedAppIndex: material_pop_up.matSelection
    // A copy of the selected record: it changes only when re-read.
    property var app

    function readSelectedApp() {
        if (rectangle1.selectedAppIndex >= 0)
            rectangle1.app = appList.get(rectangle1.selectedAppIndex)
    }

    function runSelectedApp() {
        if (rectangle1.app.installedVersion) {
            console.log("installed", rectangle1.app.installedVersion)
            core.launchApp(rectangle1.selectedAppIndex)
        } else {
            core.installApp(rectangle1.selectedAppIndex)
        }
    }

    Rectangle {
        id: mainView
        objectName: "mainView"
        anchors.fill: parent
        anchors.leftMargin: 636 * menutransition_open.phase

        DebugBox {
            id: debugView
            objectName: "debugView"
            width: 250
            anchors.right: parent.right
            anchors.rightMargin: 27
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 121
            color: "#99000000"
            radius: 8
            visible: true
            app: rectangle1.app
        }

        Connections {
            target: material_pop_up
            function onAppSelected(appIndex) {
                rectangle1.readSelectedApp()
            }
        }

        Connections {
            target: core
            function onInstallationCompleted() {
                rectangle1.readSelectedApp()
            }
        }
    }

    LayoutFull {
        id: layoutFull
        x: 0
        y: 0
        width: 1920
        height: 1080
        openmenuTransition: menutransition_open
        openmenuTransitionPhase: menutransition_open.phase
    }

    Rectangle {
        id: layout
        objectName: "layout"
        x: 0
        y: 0
        width: 1920
        height: 1080
        color: "#00ffffff"
        border.color: "#00000000"
        border.width: 0
        visible: rectangle1.app !== undefined && rectangle1.app !== null

        Rectangle {
            id: bg
            x: 780
            y: 972
            width: 360
            height: 80
            radius: 8
            color: "#222222"

            Text {
                id: actionCaption
                objectName: "actionCaption"
                anchors.centerIn: parent
                text: rectangle1.app?.installedVersion ? qsTr("Launch") : qsTr("Install")
                color: "#ffffff"
                font.pixelSize: 20
                font.family: "Archivo"
                font.weight: Font.Bold
            }

            ButtonWithIcon {
                id: actionButton
                objectName: "actionButton"
                x: 0
                y: 0
                btnWidth: 360
                onClicked: rectangle1.runSelectedApp()
            }
        }
    }

    Material_pop_up {
        id: material_pop_up
        objectName: "material_pop_up"
        openmenuTransitionPhase: menutransition_open.phase
        closemenuTransition: menutransition_close
    }

    NumberAnimation {
        id: menutransition_open
        objectName: "menutransition_open"
        property real phase: 0.0
        target: menutransition_open
        property: "phase"
        from: 0
        to: 1
        duration: 100
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.445, 0.05, 0.55, 0.95, 1, 1]
    }

    NumberAnimation {
        id: menutransition_close
        objectName: "menutransition_close"
        target: menutransition_open
        property: "phase"
        from: 1
        to: 0
        duration: 100
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0.445, 0.05, 0.55, 0.95, 1, 1]
    }
}
