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
        name: "LargeLogos"
        when: windowShown

        // Generous for a loaded machine and a sanitizer build: decoding the logos whole on
        // the GUI thread took several times as long, and held each one at full size.
        readonly property int openingBoundMs: 5000
        readonly property real memoryBoundMiB: 500

        function test_panelWithLargeLogos() {
            verify(logosReady, "the logos were written")
            verify(memory.resetPeak(), "the peak memory can be measured")
            const before = memory.peakMiB()
            const started = Date.now()
            const screen = createTemporaryObject(screenComponent, mainWindow)
            verify(screen)
            findChild(screen, "menutransition_open").phase = 1
            grabImage(screen)
            const openingMs = Date.now() - started
            verify(openingMs < openingBoundMs, "the panel opened after " + openingMs + " ms")

            const list = findChild(screen, "applicationListView")
            for (let i = 0; i <= largeLogoCount + 1; ++i) {
                const image = findChild(list.itemAtIndex(i), "appImage")
                // Beyond Qt's limit for decoding it whole, refused also at a smaller size; and a
                // pipe, which nobody writes.
                if (i >= largeLogoCount) {
                    verify(image.status !== Image.Ready && image.status !== Image.Loading)
                    continue
                }
                tryCompare(image, "status", Image.Ready, 30000)
                compare(image.implicitWidth, 72, "decoded at the size shown")
                compare(image.implicitHeight, 72, "decoded at the size shown")
            }
            const picture = grabImage(screen)
            for (let i = 0; i <= largeLogoCount + 1; ++i) {
                const colour = i >= largeLogoCount ? "#ff0000" : "#00ff00"
                compare(picture.pixel(28 + 36, 288 + i * 88 + 36), Qt.color(colour), "row " + i)
            }
            const growth = memory.peakMiB() - before
            verify(growth < memoryBoundMiB, "the peak memory grew by " + growth + " MiB")
        }
    }
}
