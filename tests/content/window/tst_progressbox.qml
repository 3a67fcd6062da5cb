import QtQuick
import QtQuick.Window
import QtTest
import content
import "finders.js" as Finders

TestCase {
    id: testCase
    name: "ProgressBox"
    when: windowShown

    // TestCase itself is invisible: the boxes go into a shown window.
    Window {
        id: stage
        width: 1000
        height: 800
        visible: true
    }

    Component {
        id: boxComponent

        AssetsLoader {}
    }

    function createBox(properties) {
        const box = createTemporaryObject(boxComponent, stage.contentItem, properties || {})
        verify(box)
        return box
    }

    function columnOf(box) {
        return box.children[0]
    }

    function verifyColumnCentred(box) {
        const column = columnOf(box)
        compare(box.height, column.height + 100)
        compare(column.x, (box.width - column.width) / 2)
        compare(column.y, 50)
    }

    function test_layoutWithAndWithoutLabel() {
        const withLabel = createBox({ showLabel: true })
        const withoutLabel = createBox()

        compare(withLabel.height - withoutLabel.height, 90)
        for (const box of [withLabel, withoutLabel]) {
            compare(box.width, columnOf(box).width + 100)
            verifyColumnCentred(box)
            verify(Finders.findBusyIndicator(box).running)
            verify(Finders.findText(box, "Downloading Assets...").visible)
            compare(Finders.findProgressBar(box).position, 0)
        }

        const label = Finders.findText(withLabel, "Built by KORV")
        verify(label.visible)
        compare(label.width, 248)
        compare(label.height, 30)
        verify(!Finders.findText(withoutLabel, "Built by KORV").visible)

        const emblem = Finders.find(withLabel, item => item.fillMode !== undefined
                                    && item.sourceSize !== undefined && item.status !== undefined)
        tryCompare(emblem, "status", Image.Ready)
        compare(emblem.width, 38)
        compare(emblem.height, 38)
    }

    function test_messageAlignedWithBar() {
        const box = createBox({ progressBarText: "index.json" })
        const message = Finders.findText(box, "index.json")
        const bar = Finders.findProgressBar(box)

        verify(message.visible)
        compare(message.x, bar.x)
        verify(message.y + message.height <= bar.y)
    }

    function test_userWidthKeepsColumnCentred() {
        const box = createBox({ showLabel: true })
        box.width = 900

        compare(box.width, 900)
        verifyColumnCentred(box)
    }

    function test_barFill_data() {
        return [
            { tag: "empty", value: 0, position: 0 },
            { tag: "37 %", value: 0.37, position: 0.37 },
            { tag: "full", value: 1, position: 1 },
            { tag: "beyond full", value: 1.5, position: 1 }
        ]
    }

    function test_barFill(data) {
        const box = createBox({ progressBarValue: data.value })

        fuzzyCompare(Finders.findProgressBar(box).visualPosition, data.position, 1e-9)
    }
}
