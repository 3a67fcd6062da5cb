import QtQuick
import QtTest
import content

// Stands in for the root window, wired to the downloader as start-up does.
Item {
    id: mainWindow
    width: 1920
    height: 1080

    property bool downloading: false
    property string progressText: ""
    property real progressBarValue: 0

    Connections {
        target: downloader
        function onStarted() { mainWindow.downloading = true }
        function onFinished(success) { mainWindow.downloading = false }
        function onProgressChanged(value, maximum, text) {
            mainWindow.progressText = text
            mainWindow.progressBarValue = maximum > 0 ? value / maximum : 0
        }
    }

    // As in the window, the screen is created once the catalogue run is over.
    Component {
        id: screenComponent
        Screen01 {}
    }

    SignalSpy {
        id: finishedSpy
        target: downloader
        signalName: "finished"
    }

    SignalSpy {
        id: completedSpy
        target: core
        signalName: "installationCompleted"
    }

    TestCase {
        name: "InstallAndLaunch"
        when: windowShown

        property var screen

        function item(name) {
            const found = findChild(screen, name)
            verify(found, name)
            return found
        }

        function rowOf(slug) {
            for (let i = 0; i < appList.rowCount(); ++i) {
                if (appList.get(i).slug === slug)
                    return i
            }
            return -1
        }

        function clickAction() {
            mouseClick(screen, 780 + 180, 972 + 40)
        }

        function test_installAndLaunchTheDemoApplication() {
            log.start()
            verify(serverStarted, "nginx serves the demo repository")
            downloader.start()
            finishedSpy.wait(30000)
            compare(finishedSpy.signalArguments[0][0], true, "the catalogue run succeeds")
            screen = createTemporaryObject(screenComponent, mainWindow)
            verify(screen)

            const index = rowOf("hello-script")
            verify(index >= 0)
            mouseClick(screen, 28 + 155, 972 + 40)
            tryCompare(item("material_pop_up"), "x", 0)
            const row = item("applicationListView").itemAtIndex(index)
            verify(row)
            tryCompare(findChild(row, "appImage"), "status", Image.Ready)
            mouseMove(row)
            mouseClick(row)
            compare(item("framerate").text, "Hello Script")
            compare(item("sync").text, "Version: 1.0.0")
            compare(item("actionCaption").text, "Install")

            finishedSpy.clear()
            clickAction()
            completedSpy.wait(30000)
            compare(finishedSpy.signalArguments[0][0], true, "the install run succeeds")
            const folder = core.downloadBase.toString() + "/hello-script/"
            verify(files.exists(folder + "bin/hello.sh"))
            verify(files.exists(folder + "README.txt"))
            compare(screen.app.installedVersion, "1.0.0")
            compare(item("actionCaption").text, "Launch")
            verify(!mainWindow.downloading)

            clickAction()
            verify(log.contains("installed 1.0.0"))
            tryVerify(() => files.readText(markerPath).indexOf("hello-script") >= 0, 20000,
                      "the program ran")
            tryVerify(() => log.contains("External app finished with exit code: 42"), 20000)

            // Its program deleted behind the launcher's back, a launch offers the install
            // again, and installing repairs it.
            verify(files.remove(folder + "bin/hello.sh"))
            completedSpy.clear()
            clickAction()
            verify(log.contains("it must be installed again"))
            compare(completedSpy.count, 1)
            compare(screen.app.installedVersion, "")
            compare(item("actionCaption").text, "Install")

            finishedSpy.clear()
            completedSpy.clear()
            clickAction()
            completedSpy.wait(30000)
            compare(finishedSpy.signalArguments[0][0], true, "the repair run succeeds")
            verify(files.exists(folder + "bin/hello.sh"))
            compare(item("actionCaption").text, "Launch")
        }
    }
}
