import QtQuick
import QtQuick.Window
import QtTest
import content
import "finders.js" as Finders

TestCase {
    id: testCase
    name: "RootWindow"
    when: windowShown

    Component {
        id: appComponent

        App {
            visibility: Window.Windowed
        }
    }

    function createApp() {
        const window = createTemporaryObject(appComponent, testCase)
        verify(window)
        tryCompare(window.contentItem, "width", 1920)
        return window
    }

    function loaderOf(window) {
        return Finders.find(window.contentItem, item => item.sourceComponent !== undefined)
    }

    function progressBoxOf(window) {
        return Finders.findProgressBox(window.contentItem)
    }

    function test_overlayBeforeAnyCall() {
        const window = createApp()
        const box = progressBoxOf(window)
        const overlay = box.parent

        verify(overlay.visible)
        verify(Qt.colorEqual(overlay.color, "#222222"))
        compare(overlay.width, window.width)
        compare(overlay.height, window.height)
        compare(box.x, (overlay.width - box.width) / 2)
        compare(box.y, (overlay.height - box.height) / 2)

        compare(window.downloading, false)
        verify(Finders.findBusyIndicator(box).running)
        verify(Finders.findText(box, "Downloading Assets...").visible)
        verify(Finders.findText(box, "Built by KORV").visible)
        compare(box.progressBarText, "")
        compare(Finders.findProgressBar(box).position, 0)
        compare(loaderOf(window).item, null)
    }

    function test_progress_data() {
        return [
            { tag: "step reset", num: 0, total: 0, text: "Fetching index.json", fraction: 0 },
            { tag: "partial", num: 37, total: 100, text: "Downloading logo.png", fraction: 0.37 },
            { tag: "complete", num: 3, total: 3, text: "Copying files", fraction: 1 }
        ]
    }

    function test_progress(data) {
        const window = createApp()
        window.downloadStart()
        window.downloadProgress(1, 2, "half way")

        window.downloadProgress(data.num, data.total, data.text)

        compare(window.progressText, data.text)
        fuzzyCompare(window.progressBarValue, data.fraction, 1e-9)
        const box = progressBoxOf(window)
        verify(Finders.findText(box, data.text).visible)
        fuzzyCompare(Finders.findProgressBar(box).position, data.fraction, 1e-9)
    }

    function test_startKeepsBar() {
        const window = createApp()
        window.downloadProgress(1, 4, "a quarter")

        window.downloadStart()

        compare(window.downloading, true)
        compare(window.progressText, "Downloading assets")
        compare(window.progressBarValue, 0.25)
        verify(Finders.findText(progressBoxOf(window), "Downloading assets").visible)
    }

    function test_firstCompleteShowsMainScreenOnce() {
        const window = createApp()
        const overlay = progressBoxOf(window).parent
        const loader = loaderOf(window)
        window.downloadStart()

        window.downloadComplete()

        compare(window.downloading, false)
        verify(!overlay.visible)
        const screen = loader.item
        verify(screen)
        compare(screen.width, 1920)
        compare(screen.height, 1080)

        // An install run afterwards leaves the overlay hidden and the screen in place.
        window.downloadStart()
        compare(window.downloading, true)
        verify(!overlay.visible)
        window.downloadComplete()
        compare(window.downloading, false)
        verify(loader.item === screen)
    }

    function test_fitScale_data() {
        return [
            { tag: "1920x1080", width: 1920, height: 1080, scale: 1 },
            { tag: "1280x1024", width: 1280, height: 1024, scale: 1280 / 1920 },
            { tag: "3840x2160", width: 3840, height: 2160, scale: 2 },
            { tag: "960x1080", width: 960, height: 1080, scale: 0.5 },
            { tag: "2160x1080 wider than 16:9", width: 2160, height: 1080, scale: 1 }
        ]
    }

    function test_fitScale(data) {
        const window = createApp()
        window.downloadComplete()
        const screen = loaderOf(window).item

        // The scale follows the window's size after the screen is shown.
        window.width = data.width
        window.height = data.height
        tryCompare(window.contentItem, "width", data.width)
        tryCompare(window.contentItem, "height", data.height)

        const scale = screen.transform[0]
        fuzzyCompare(scale.xScale, data.scale, 1e-6)
        fuzzyCompare(scale.yScale, data.scale, 1e-6)
        const topLeft = screen.mapToItem(window.contentItem, 0, 0)
        fuzzyCompare(topLeft.x, (data.width - 1920 * data.scale) / 2, 0.01)
        fuzzyCompare(topLeft.y, (data.height - 1080 * data.scale) / 2, 0.01)
    }
}
