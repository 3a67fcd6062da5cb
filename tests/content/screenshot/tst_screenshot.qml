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

    Screen01 {
        id: screen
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
            mouseClick(firstRow)
            mouseMove(screen, 1500, 300)

            // The selected row's check mark may take a frame to show.
            tryVerify(() => Qt.colorEqual(grabImage(screen).pixel(28 + 524 + 14, 288 + 30 + 4), "#ffffff"),
                      2000, "the check mark")
            const picture = grabImage(screen)
            compare(picture.pixel(300, 150), Qt.color("#222222"), "the panel")
            compare(picture.pixel(1000, 300), Qt.color("#ffffff"), "the main view")
            compare(picture.pixel(800, 1012), Qt.color("#222222"), "the action button")
            picture.save(screenshotPath)
        }
    }
}
