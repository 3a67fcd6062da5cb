import QtQuick
import QtTest
import content

Item {
    id: window
    width: 636
    height: 1080

    Component {
        id: scrollComponent
        MouseScroll {
            width: 636
            height: 1080
            minValue: 0
            maxValue: 180
        }
    }

    TestCase {
        name: "MouseScroll"
        when: windowShown

        property var scroll

        function init() {
            scroll = createTemporaryObject(scrollComponent, window, { curValue: 0 })
            verify(scroll)
        }

        function startDrag(y) {
            mousePress(scroll, 300, y)
            // Past the drag threshold: the drag starts from here.
            mouseMove(scroll, 300, y - 20, -1, Qt.LeftButton)
            tryVerify(() => scroll.inputsNeedProcessing)
        }

        function dragTo(y) {
            mouseMove(scroll, 300, y, -1, Qt.LeftButton)
        }

        function test_normalizedValue() {
            compare(scroll.normalizedValue, 0)
            scroll.curValue = 90
            compare(scroll.normalizedValue, 0.5)
            scroll.maxValue = 90
            compare(scroll.normalizedValue, 1)
        }

        function test_dragMovesOnTicks() {
            startDrag(600)
            compare(scroll.curValue, 0, "the movement up to the threshold is not applied")

            dragTo(530)
            tryCompare(scroll, "curValue", 50)

            dragTo(200)
            tryCompare(scroll, "curValue", 180)
            dragTo(100)
            wait(40)
            compare(scroll.curValue, 180, "the bound holds")
            dragTo(110)
            // A bound that kept the overshoot would never give way without moving back past it;
            // the default wait leaves room for a loaded machine.
            tryCompare(scroll, "curValue", 170, 5000, "turning back leaves the bound at once")

            dragTo(700)
            tryCompare(scroll, "curValue", 0)
            dragTo(650)
            tryCompare(scroll, "curValue", 50)
        }

        function test_movesApplyOnTicks() {
            scroll.mousePressed(Qt.vector2d(300, 600))
            scroll.mouseMoved(Qt.vector2d(300, 550))
            scroll.mouseMoved(Qt.vector2d(300, 540))
            compare(scroll.curValue, 0, "nothing moves before the next tick")
            tryCompare(scroll, "curValue", 60)
            scroll.mouseReleased(Qt.vector2d(300, 540))
        }

        function test_releaseStopsTheTicks() {
            startDrag(600)
            dragTo(560)
            tryCompare(scroll, "curValue", 20)
            dragTo(500)
            mouseRelease(scroll, 300, 500)
            verify(!scroll.inputsNeedProcessing)
            const released = scroll.curValue
            wait(50)
            compare(scroll.curValue, released, "no tick after the release")
            mouseMove(scroll, 300, 300)
            wait(50)
            compare(scroll.curValue, released)
        }

        function test_otherButtonsDoNotDrag() {
            mousePress(scroll, 300, 600, Qt.RightButton)
            mouseMove(scroll, 300, 500, -1, Qt.RightButton)
            mouseRelease(scroll, 300, 500, Qt.RightButton)
            verify(!scroll.inputsNeedProcessing)
            compare(scroll.curValue, 0)
        }
    }
}
