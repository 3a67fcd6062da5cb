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

        // The panel with the logos opens about as fast as with none to read, on a machine as
        // loaded as it is at the moment; read whole on the window's thread, the logos made it
        // several times slower. Generous, as is the memory bound: each logo read whole took
        // 125 MB and more.
        readonly property real openingFactor: 2
        readonly property int openingSlackMs: 1000
        readonly property real memoryBoundMiB: 500

        function openPanel() {
            const started = Date.now()
            const screen = createTemporaryObject(screenComponent, mainWindow)
            verify(screen)
            findChild(screen, "menutransition_open").phase = 1
            grabImage(screen)
            return { screen: screen, ms: Date.now() - started }
        }

        function test_panelWithLargeLogos() {
            verify(logosReady, "the logos were written and the user folders isolated")
            verify(logoFolders.setAside(true))
            openPanel().screen.destroy() // the first opening also compiles the screen
            const withoutLogos = openPanel()
            withoutLogos.screen.destroy()
            verify(logoFolders.setAside(false))
            verify(memory.resetPeak(), "the peak memory can be measured")
            const before = memory.peakMiB()

            const opened = openPanel()
            const screen = opened.screen
            verify(opened.ms < openingFactor * withoutLogos.ms + openingSlackMs,
                   "the panel opened after " + opened.ms + " ms, without logos after "
                   + withoutLogos.ms + " ms")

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
