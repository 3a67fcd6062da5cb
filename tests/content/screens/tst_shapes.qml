import QtQuick
import QtTest
import content
import "../components/probes.js" as Probes

// Pixel probes on the drawn shapes, each on black: "lit" points must show the
// shape, "dark" points the background.
Rectangle {
    id: stage
    width: 200
    height: 200
    color: "#000000"

    Component {
        id: disc
        ArcItem {
            width: 72
            height: 72
            begin: 90
            end: 450.00001
            arcWidth: 36
            outlineArc: true
            fillColor: "#ff0000"
            strokeColor: "transparent"
        }
    }

    Component {
        id: quarterBand
        ArcItem {
            width: 72
            height: 72
            begin: 0
            end: 90
            arcWidth: 12
            outlineArc: true
            fillColor: "#ff0000"
            strokeColor: "transparent"
        }
    }

    Component {
        id: checkbox
        IconsCheckbox_1 {}
    }

    Component {
        id: functional
        IconsFunctional {}
    }

    TestCase {
        name: "Shapes"
        when: windowShown

        function test_shape_data() {
            return [
                { tag: "full disc", component: disc, state: "",
                  lit: [[36, 36], [36, 2], [70, 36], [36, 70], [2, 36], [60, 60]],
                  dark: [[3, 3], [69, 3], [69, 69], [3, 69]] },
                { tag: "quarter band, clockwise from the top", component: quarterBand, state: "",
                  lit: [[56, 16], [41, 5], [67, 31]],
                  dark: [[36, 36], [16, 16], [56, 56], [16, 56], [48, 24]] },
                { tag: "empty check ring", component: checkbox, state: "state_name_CheckEmpty",
                  lit: [[14, 2], [25, 14], [14, 25], [2, 14]],
                  // The centre and the radius where the arc begins stay empty.
                  dark: [[14, 14], [17, 14], [20, 14], [23, 14], [14, 8], [10, 18]] },
                { tag: "check mark hole", component: checkbox, state: "state_name_CheckFilled",
                  lit: [[14, 3], [14, 24], [3, 14], [25, 14], [9, 8], [20, 20]],
                  dark: [[8, 15], [16, 13], [0, 0], [27, 27]] },
                { tag: "cross", component: functional, state: "state_icon_Close",
                  lit: [[24, 24], [12, 12], [35, 12], [12, 35], [35, 35]],
                  dark: [[24, 14], [24, 34], [14, 24], [11, 24], [34, 24], [4, 4]] },
                { tag: "arrow", component: functional, state: "state_icon_ArrowRight",
                  lit: [[11, 24], [24, 24], [38, 24], [24, 11], [24, 37]],
                  dark: [[12, 12], [35, 12], [12, 35], [35, 35], [11, 20]] },
            ]
        }

        function probesMatch(picture, probes) {
            return probes.lit.every(([x, y]) => Probes.isLit(picture.pixel(20 + x, 20 + y)))
                    && probes.dark.every(([x, y]) => Probes.isDark(picture.pixel(20 + x, 20 + y)))
        }

        function test_shape(data) {
            const shape = createTemporaryObject(data.component, stage, { x: 20, y: 20 })
            verify(shape)
            // Shown first in its default look, then switched, as a row's check
            // mark is when the row gets selected; a layer may take a frame.
            grabImage(stage)
            if (data.state !== "")
                shape.state = data.state
            tryVerify(() => probesMatch(grabImage(stage), data), 2000)
        }

        function test_oneShapePerCheckState() {
            const icon = createTemporaryObject(checkbox, stage)
            const visibleShapes = () => Probes.visibleIndexes(icon).length
            compare(visibleShapes(), 1)
            icon.state = "state_name_CheckFilled"
            compare(visibleShapes(), 1)
            icon.state = ""
            compare(visibleShapes(), 0)
        }
    }
}
