import QtQuick
import QtTest
import content

// Brings the main screen to the state pictured, then holds it while
// tst_screens_screenshot photographs the window on its X display and writes
// the picture to screenshotPath.
Item {
    id: mainWindow
    width: 1920
    height: 1080

    property bool downloading: false
    property string progressText: ""
    property real progressBarValue: 0

    Screen01 {
        id: screen
    }

    function pictureWritten() {
        const request = new XMLHttpRequest()
        request.open("GET", "file://" + encodeURI(screenshotPath), false)
        request.send()
        return request.responseText.length > 0
    }

    TestCase {
        name: "Screenshot"
        when: windowShown

        function test_mainScreenWithThePanelOpen() {
            verify(screenshotPath !== "", "LAUNCHER_SCREENSHOT names the picture")
            mouseClick(screen, 28 + 155, 972 + 40)
            tryCompare(findChild(screen, "material_pop_up"), "x", 0)
            const firstRow = findChild(screen, "applicationListView").itemAtIndex(0)
            tryCompare(findChild(firstRow, "appImage"), "status", Image.Ready)
            mouseMove(firstRow)
            mouseClick(firstRow)
            mouseMove(screen, 1500, 300)

            // The selected row's check mark may take a frame to show.
            tryVerify(() => Qt.colorEqual(grabImage(screen).pixel(28 + 524 + 14, 288 + 30 + 4), "#ffffff"),
                      2000, "the check mark")
            // The test runner places its window off the corner; the picture is of
            // the whole display, which the window fills exactly at its origin.
            const window = mainWindow.Window.window
            window.x = 0
            window.y = 0
            tryVerify(() => screen.mapToGlobal(0, 0) === Qt.point(0, 0), 5000, "the window in the corner")
            console.info("ready for the picture")
            tryVerify(pictureWritten, 60000, "the picture taken of the X display")
        }
    }
}
