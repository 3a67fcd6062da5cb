import QtQuick
import QtTest
import content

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
        name: "ApplicationPanel"
        when: windowShown

        property var screen

        function item(name) {
            const found = findChild(screen, name)
            verify(found, name)
            return found
        }

        function row(index) {
            const delegate = item("applicationListView").itemAtIndex(index)
            verify(delegate, "row " + index)
            return delegate
        }

        function init() {
            failOnWarning(/TypeError|ReferenceError|Unable to assign|is not defined/)
            mainWindow.downloading = false
            screen = createTemporaryObject(screenComponent, mainWindow)
            verify(screen)
            findChild(screen, "menutransition_open").phase = 1
        }

        function test_logo_data() {
            const base = core.downloadBase.toString()
            return [
                { tag: "plain", row: 0, source: base + "/alpha/logo.png", colour: "#00ff00" },
                // The URL shows its spaces decoded; '#' and '?' stay encoded.
                { tag: "encoded", row: 2, source: base + "/gamma %231/logo%3F.png", colour: "#ffff00" },
                { tag: "outside its folder", row: 3, source: "", colour: "#ff0000" },
            ]
        }

        function test_logo(data) {
            const image = findChild(row(data.row), "appImage")
            compare(image.source.toString(), data.source)
            if (data.source !== "")
                tryCompare(image, "status", Image.Ready)
            // The logo fills the red round holder; without one the holder shows.
            const picture = grabImage(screen)
            compare(picture.pixel(28 + 36, 288 + data.row * 88 + 36), Qt.color(data.colour))
        }

        function test_rowsShowTitlesAndRestColours() {
            const picture = grabImage(screen)
            for (let i = 0; i < 4; ++i) {
                compare(findChild(row(i), "iconsCheckbox").state, "state_name_CheckEmpty")
                compare(picture.pixel(28 + 300, 288 + i * 88 + 80), Qt.color("#222222"))
            }
            compare(row(1).title, "Beta")
            compare(row(1).y, 88)
        }

        // A row draws its title through a layer of the title's box: a title of more lines than
        // fit would show its middle lines, cut through, instead of its start.
        function test_titleShowsItsStart_data() {
            return [
                { tag: "one line", title: "Beta", cut: false },
                { tag: "longer than the row", title: "A very long title ".repeat(12), cut: true },
                { tag: "lines", title: "line1\nline2\nline3", cut: true },
                { tag: "one word wider than the row", title: "W".repeat(200), cut: true },
            ]
        }

        function test_titleShowsItsStart(data) {
            const row = createTemporaryQmlObject(
                "import content; State_Idle { title: " + JSON.stringify(data.title)
                + "; slug: 's'; availableVersion: ''; installedVersion: ''; logo: ''; index: 0;"
                + " selection: ListSelection { selection: -1 } }", mainWindow)
            const text = findChild(row, "item_name")
            compare(text.lineCount, 1)
            compare(text.truncated, data.cut)
            verify(text.contentHeight <= text.height)
            verify(text.contentWidth <= text.width)
        }

        function test_progressBox() {
            const box = item("assetsLoaderInner")
            verify(!box.visible)
            mainWindow.progressText = "Downloading logo.png"
            mainWindow.progressBarValue = 0.25
            mainWindow.downloading = true
            verify(box.visible)
            compare(box.width, 636)
            compare(box.y + box.height, 1080)
            compare(box.progressBarText, "Downloading logo.png")
            compare(box.progressBarValue, 0.25)
            compare(box.showLabel, false)
            mainWindow.downloading = false
            verify(!box.visible)
        }

        function test_wheel_data() {
            return [
                { tag: "one notch away", notches: [120], value: 36.5, listY: 251.5 },
                { tag: "one notch back", notches: [-120], value: 0, listY: 288 },
                { tag: "no vertical angle", notches: [0], value: 0.5, listY: 287.5 },
                { tag: "to the bound", notches: [120, 120, 120, 120, 120], value: 180, listY: 108 },
                { tag: "past the bound", notches: [120, 120, 120, 120, 120, 120, 120], value: 180, listY: 108 },
                { tag: "there and back", notches: [120, 120, -120], value: 36.5, listY: 251.5 },
            ]
        }

        function test_wheel(data) {
            const scroll = item("mouseScroll")
            for (const delta of data.notches)
                mouseWheel(screen, 300, 150, 0, delta)
            compare(scroll.curValue, data.value)
            compare(item("listMaterial").y, data.listY)
            const thumb = item("filing")
            fuzzyCompare(thumb.y, data.value / 180 * 183, 0.01)
            compare(thumb.y + thumb.height <= 764, true, "the thumb stays on its track")
        }

        // A drag counts from where it passes the drag threshold (20 px on).
        function test_drag_data() {
            return [
                { tag: "beside the list", x: 620, y: 700, by: -60, value: 60.5 },
                { tag: "over a row", x: 300, y: 600, by: -60, value: 60.5 },
                { tag: "past the upper bound", x: 620, y: 1000, by: -400, value: 180 },
                { tag: "past the lower bound", x: 620, y: 500, by: 100, value: 0 },
                { tag: "in the header, above the drag area", x: 300, y: 150, by: 100, value: 0.5 },
            ]
        }

        function test_drag(data) {
            const scroll = item("mouseScroll")
            const direction = data.by < 0 ? -1 : 1
            mousePress(screen, data.x, data.y)
            mouseMove(screen, data.x, data.y + 20 * direction, -1, Qt.LeftButton)
            mouseMove(screen, data.x, data.y + 20 * direction + data.by, -1, Qt.LeftButton)
            tryCompare(scroll, "curValue", data.value)
            mouseRelease(screen, data.x, data.y + 20 * direction + data.by)
            verify(!scroll.inputsNeedProcessing, "the release stops the ticks")
            compare(item("listMaterial").y, 288 - data.value)
            fuzzyCompare(item("filing").y, data.value / 180 * 183, 0.01)
            compare(item("listMaterial").selection, -1, "a drag selects nothing")
        }

        // The wheel moves the list under a pointer held still: released over another row, the
        // press chooses nothing, least of all the pressed row, now hidden under the header.
        function test_listMovedUnderAHeldPress() {
            mouseMove(screen, 300, 300)
            mousePress(screen, 300, 300)
            for (let i = 0; i < 5; ++i)
                mouseWheel(screen, 300, 300, 0, 120, Qt.LeftButton)
            compare(item("listMaterial").y, 108, "row 0 lies under the header")
            mouseRelease(screen, 300, 300)
            compare(item("listMaterial").selection, -1)
            mouseClick(screen, 300, 300)
            compare(item("listMaterial").selection, 2, "the row now under the pointer takes a click")
        }

        function test_horizontalWheelIsIgnored() {
            mouseWheel(screen, 300, 150, 120, 0)
            compare(item("mouseScroll").curValue, 0.5)
        }

        function test_headerCoversScrolledRows() {
            for (let i = 0; i < 5; ++i)
                mouseWheel(screen, 300, 150, 0, 120)
            // Logos arrive from a worker thread; until then the red holder shows.
            tryCompare(findChild(row(2), "appImage"), "status", Image.Ready)
            const picture = grabImage(screen)
            // Row 0 now starts at y 108, under the header; row 2 moves up to 284.
            compare(picture.pixel(28 + 36, 200), Qt.color("#222222"))
            compare(picture.pixel(28 + 36, 300), Qt.color("#ffff00"))
        }
    }
}
