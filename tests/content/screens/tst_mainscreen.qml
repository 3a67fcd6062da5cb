import QtQuick
import QtTest
import content

// The window the main screen lives in: the panel reads the download state
// from the root window by its id.
Item {
    id: mainWindow
    width: 1920
    height: 1080

    property bool downloading: false
    property string progressText: ""
    property real progressBarValue: 0

    Component {
        id: screenComponent
        Screen01 {}
    }

    TestCase {
        id: testCase
        name: "MainScreen"
        when: windowShown

        property var screen
        property var selections: []

        function item(name) {
            const found = findChild(screen, name)
            verify(found, name)
            return found
        }

        function panel() { return item("material_pop_up") }
        function phaseOwner() { return item("menutransition_open") }

        function row(index) {
            const view = item("applicationListView")
            const delegate = view.itemAtIndex(index)
            verify(delegate, "row " + index)
            return delegate
        }

        function openPanel() {
            mouseClick(screen, 28 + 155, 972 + 40)
            tryCompare(phaseOwner(), "phase", 1)
        }

        // The pointer arrives before it presses, as a mouse's does.
        function clickRow(index) {
            mouseMove(row(index))
            mouseClick(row(index))
        }

        function clickAction() {
            mouseClick(screen, 780 + 180, 972 + 40)
        }

        function recordSelection(appIndex) {
            selections.push([appIndex, panel().matSelection, screen.selectedAppIndex,
                             screen.app ? screen.app.title : ""])
        }

        function init() {
            failOnWarning(/TypeError|ReferenceError|Unable to assign|is not defined/)
            core.clearCalls()
            log.start()
            selections = []
            screen = createTemporaryObject(screenComponent, mainWindow)
            verify(screen)
            panel().appSelected.connect(recordSelection)
        }

        function test_beforeSelection() {
            compare(screen.selectedAppIndex, -1)
            verify(screen.app === undefined)
            verify(!item("layout").visible)
            compare(item("framerate").text, "")
            compare(item("sync").text, "")

            const box = item("debugView")
            compare(Qt.rect(box.x, box.y, box.width, box.height), Qt.rect(1643, 847, 250, 112))
            compare(item("framerate").color, Qt.color("#ffffff"))

            const picture = grabImage(screen)
            compare(picture.pixel(960, 1012), Qt.color("#ffffff"), "no action button yet")
            compare(picture.pixel(100, 1012), Qt.color("#222222"), "the open button")

            // Where the action button will be, nothing answers yet.
            clickAction()
            compare(core.calls, [])
        }

        // A catalogue's title and version are shown as written: as markup, "<b></b>" would
        // show nothing, and a picture in it would be fetched from wherever it names.
        function test_debugBoxShowsCatalogueStringsAsWritten() {
            const box = createTemporaryQmlObject("import content; DebugBox { width: 600 }",
                                                 testCase)
            box.app = {title: "", availableVersion: ""}
            const versionOnly = findChild(box, "sync").contentWidth
            box.app = {title: "<b></b>", availableVersion: "<b></b>"}
            verify(findChild(box, "framerate").contentWidth > 0)
            verify(findChild(box, "sync").contentWidth > versionOnly)
        }

        // A long title or version stays in the box, on one line and cut with an ellipsis: run
        // past the box, it would cross the screen's edge or the version below it.
        function test_debugBoxKeepsLongStringsInside_data() {
            return [
                { tag: "long title", title: "A very long title ".repeat(12), version: "1.0" },
                { tag: "long version", title: "Alpha", version: "9.".repeat(100) },
                { tag: "lines", title: "line1\nline2\nline3", version: "1\n2\n3" },
            ]
        }

        function test_debugBoxKeepsLongStringsInside(data) {
            const box = createTemporaryQmlObject("import content; DebugBox { width: 250 }",
                                                 testCase)
            box.app = {title: data.title, availableVersion: data.version}
            for (const name of ["framerate", "sync"]) {
                const text = findChild(box, name)
                verify(text.x + text.contentWidth <= text.parent.width, name + " stays in the box")
                compare(text.lineCount, 1, name)
            }
        }

        function test_selectingRows() {
            openPanel()
            clickRow(2)
            clickRow(0)
            mouseMove(screen, 1500, 300)

            compare(selections, [[2, 2, 2, "Gamma"], [0, 0, 0, "Alpha"]],
                    "the selection is written before appSelected")
            compare(panel().matSelection, 0)
            compare(findChild(row(0), "iconsCheckbox").state, "state_name_CheckFilled")
            compare(findChild(row(1), "iconsCheckbox").state, "state_name_CheckEmpty")
            compare(findChild(row(2), "iconsCheckbox").state, "state_name_CheckEmpty")
            tryCompare(findChild(row(0), "bg"), "color", Qt.color("#3d3d3e"))
            compare(findChild(row(2), "bg").color, Qt.color("#222222"))

            verify(item("layout").visible)
            compare(item("framerate").text, "Alpha")
            compare(item("sync").text, "Version: 1.0")
            compare(item("actionCaption").text, "Install")

            // The same row again writes nothing new but reports again.
            clickRow(0)
            compare(selections.length, 3)
            compare(selections[2], [0, 0, 0, "Alpha"])
        }

        function test_installThenLaunch() {
            openPanel()
            clickRow(2)
            clickAction()
            compare(core.calls, ["install 2"])

            // The screen holds a copy: a change of the list shows only when
            // the entry is read again.
            core.markInstalled("gamma #1")
            compare(screen.app.installedVersion, "")
            clickAction()
            compare(core.calls, ["install 2", "install 2"])

            core.installationCompleted()
            compare(screen.app.installedVersion, "3.0")
            compare(item("actionCaption").text, "Launch")
            clickAction()
            compare(core.calls, ["install 2", "install 2", "launch 2"])
            verify(log.contains("installed 3.0"))
        }

        // A double click asks once, as on a desktop icon: a launch must not start two programs.
        function test_doubleClickAsksOnce_data() {
            return [
                { tag: "install", row: 2, call: "install 2" },
                { tag: "launch", row: 1, call: "launch 1" },
            ]
        }

        function test_doubleClickAsksOnce(data) {
            openPanel()
            clickRow(data.row)
            mouseDoubleClickSequence(screen, 780 + 180, 972 + 40)
            compare(core.calls, [data.call])
            clickAction()
            compare(core.calls, [data.call, data.call], "a later click asks again")
        }

        function test_completionReadsTheSelectionOfThatMoment() {
            openPanel()
            clickRow(0)
            clickAction()
            clickRow(2)
            compare(screen.app.title, "Gamma", "a new selection shows at once")
            core.installationCompleted()
            compare(screen.selectedAppIndex, 2)
            compare(screen.app.title, "Gamma")
            compare(item("framerate").text, "Gamma")
        }

        function test_slide_data() {
            return [
                { tag: "closed", phase: 0, panelX: -636, mainX: 0, buttonScale: 1 },
                { tag: "half", phase: 0.5, panelX: -318, mainX: 318, buttonScale: 0.75 },
                { tag: "open", phase: 1, panelX: 0, mainX: 636, buttonScale: 0.5 },
            ]
        }

        function test_slide(data) {
            phaseOwner().phase = data.phase
            compare(panel().x, data.panelX)
            compare(panel().opacity, data.phase)
            compare(panel().visible, data.phase > 0)
            compare(item("mainView").x, data.mainX)
            compare(item("mainView").width, 1920 - data.mainX)
            const button = item("settingsbutton")
            compare(button.scale, data.buttonScale)
            compare(button.opacity, 1 - data.phase)
            // The right-anchored debug box and the action holder stay put.
            compare(item("debugView").mapToItem(screen, 0, 0), Qt.point(1643, 847))
        }

        function test_openAndCloseKeepTheSelection() {
            openPanel()
            compare(panel().x, 0)
            clickRow(1)

            mouseClick(item("iconsFunctional"))
            tryCompare(phaseOwner(), "phase", 0)
            verify(!panel().visible)
            compare(item("settingsbutton").scale, 1)
            compare(core.calls, [])

            openPanel()
            compare(panel().matSelection, 1)
            compare(findChild(row(1), "iconsCheckbox").state, "state_name_CheckFilled")
            compare(item("framerate").text, "Beta")
        }

        function test_closedPanelTakesNoInput() {
            // In a window wider than the design the closed panel lies in view,
            // left of the screen.
            screen.x = 636
            const scroll = item("mouseScroll")
            mouseWheel(mainWindow, 300, 150, 0, 120)
            mouseClick(mainWindow, 300, 288 + 44)
            compare(scroll.curValue, 0.5)
            compare(panel().matSelection, -1)
            compare(selections, [])
        }
    }
}
