import QtQuick
import QtQuick.Window
import QtTest
import content

// The launcher's own window on every screen it shows: no control draws a keyboard focus,
// so no key may act on one, and a press on something that covers a row must not reach it.
TestCase {
    id: testCase
    name: "NothingActsUnseen"
    when: windowShown

    Component {
        id: appComponent

        App {
            visibility: Window.Windowed
        }
    }

    // One after another, each leaving everything as it was: Tab, Tab, Space among them.
    readonly property var keys: [
        { name: "Tab", key: Qt.Key_Tab },
        { name: "Tab again", key: Qt.Key_Tab },
        { name: "Space", key: Qt.Key_Space },
        { name: "Shift+Tab", key: Qt.Key_Tab, modifiers: Qt.ShiftModifier },
        { name: "Backtab", key: Qt.Key_Backtab, modifiers: Qt.ShiftModifier },
        { name: "Return", key: Qt.Key_Return },
        { name: "Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier },
        { name: "Up", key: Qt.Key_Up },
        { name: "Down", key: Qt.Key_Down },
        { name: "Left", key: Qt.Key_Left },
        { name: "Right", key: Qt.Key_Right },
        { name: "Page Up", key: Qt.Key_PageUp },
        { name: "Page Down", key: Qt.Key_PageDown },
        { name: "Home", key: Qt.Key_Home },
        { name: "End", key: Qt.Key_End },
        { name: "Escape", key: Qt.Key_Escape },
        { name: "Select", key: Qt.Key_Select },
    ]

    property var window
    property var screen

    function initTestCase() {
        // Enough rows that the list scrolls far past its first screen.
        for (let i = appList.rowCount(); i < 90; ++i)
            core.addCatalogueApp("app" + i, "App " + i)
    }

    function init() {
        failOnWarning(/TypeError|ReferenceError|Unable to assign|is not defined/)
        core.clearCalls()
        screen = null
        window = createTemporaryObject(appComponent, testCase)
        verify(window)
        tryCompare(window.contentItem, "width", 1920)
        window.requestActivate()
        tryVerify(() => window.active, 5000, "the launcher's window takes the keys")
    }

    function item(name) {
        const found = findChild(screen, name)
        verify(found, name)
        return found
    }

    // As a mouse does it: the pointer arrives, then presses.
    function click(target, x, y) {
        mouseMove(target, x, y)
        mouseClick(target, x, y)
    }

    function showMainScreen() {
        window.downloadComplete()
        screen = findChild(window.contentItem, "mainView").parent
        verify(screen)
    }

    function openPanel() {
        click(item("settingsbutton"))
        tryCompare(item("menutransition_open"), "phase", 1)
    }

    function row(index) {
        const delegate = item("applicationListView").itemAtIndex(index)
        verify(delegate, "row " + index)
        return delegate
    }

    function chooseRow(index) {
        const view = item("applicationListView")
        view.positionViewAtIndex(index, ListView.Beginning)
        view.forceLayout()
        click(row(index))
        compare(item("material_pop_up").matSelection, index)
    }

    function clickAction() {
        click(item("actionButton"))
    }

    // What a key could change: where the focus is, what was asked of the core, the
    // selection, the panel's slide and both scroll positions of the list.
    function state() {
        const shown = { focus: String(window.activeFocusItem), calls: core.calls.join(";") }
        if (!screen)
            return JSON.stringify(shown)
        const view = item("applicationListView")
        const opening = item("menutransition_open")
        Object.assign(shown, {
            selection: item("material_pop_up").matSelection,
            app: screen.app ? screen.app.title : "",
            phase: opening.phase,
            sliding: opening.running || item("menutransition_close").running,
            scrolled: item("mouseScroll").curValue,
            contentY: view.contentY,
            currentIndex: view.currentIndex,
        })
        return JSON.stringify(shown)
    }

    function describe(item) {
        return String(item) + (item.objectName ? " " + item.objectName : "") + " in "
                + String(item.parent)
    }

    function verifyNothingTakesFocus(root) {
        if (root.activeFocusOnTab)
            fail(describe(root) + " is reached by Tab")
        if (root.focusPolicy !== undefined && root.focusPolicy !== Qt.NoFocus)
            fail(describe(root) + " takes the keyboard focus")
        for (let i = 0; i < root.children.length; ++i)
            verifyNothingTakesFocus(root.children[i])
    }

    function test_keysActOnNothing_data() {
        return [
            { tag: "start-up overlay", prepare: () => {
                window.downloadStart()
                window.downloadProgress(1, 4, "Downloading index.json")
            } },
            { tag: "main screen, panel closed", prepare: () => showMainScreen() },
            { tag: "panel opened by a click", prepare: () => {
                showMainScreen()
                openPanel()
            } },
            { tag: "a row chosen by a click", prepare: () => {
                showMainScreen()
                openPanel()
                chooseRow(2)
            } },
            { tag: "row 80 chosen, far down the list", prepare: () => {
                showMainScreen()
                openPanel()
                chooseRow(80)
            } },
            { tag: "install clicked, progress box up", prepare: () => {
                showMainScreen()
                openPanel()
                chooseRow(2)
                clickAction()
                window.downloadStart()
                compare(core.calls, ["install 2"])
            } },
            { tag: "after the install ended", prepare: () => {
                showMainScreen()
                openPanel()
                chooseRow(2)
                clickAction()
                window.downloadStart()
                core.installationCompleted()
                window.downloadComplete()
            } },
            { tag: "panel closed by its cross", prepare: () => {
                showMainScreen()
                openPanel()
                chooseRow(1)
                click(item("iconsFunctional"))
                tryCompare(item("menutransition_open"), "phase", 0)
            } },
        ]
    }

    function test_keysActOnNothing(data) {
        data.prepare()
        verifyNothingTakesFocus(window.contentItem)
        compare(window.activeFocusItem, window.contentItem, "nothing holds the focus")
        const before = state()
        for (const press of keys) {
            keyClick(press.key, press.modifiers === undefined ? Qt.NoModifier : press.modifiers)
            compare(state(), before, press.name)
        }
    }

    // Rows pass under the header cover as the list scrolls, and under the progress box while
    // a download runs; a press there lands on the cover or the box, as seen.
    function test_coveredRowsTakeNoClick_data() {
        return [
            { tag: "under the header cover", x: 300, y: 150, notches: 5, flick: 0, downloading: false },
            { tag: "under the title, list flicked", x: 60, y: 70, notches: 5, flick: 40 * 88 + 60,
              downloading: false },
            { tag: "under the progress box", x: 300, y: 950, notches: 0, flick: 0, downloading: true },
        ]
    }

    function test_coveredRowsTakeNoClick(data) {
        showMainScreen()
        openPanel()
        const panel = item("material_pop_up")
        for (let i = 0; i < data.notches; ++i)
            mouseWheel(panel, 300, 500, 0, 120)
        const view = item("applicationListView")
        view.contentY = data.flick
        if (data.downloading)
            window.downloadStart()
        const under = panel.mapToItem(view.contentItem, data.x, data.y)
        // Rows beyond the view's edges are built over the next frames.
        tryVerify(() => view.itemAt(under.x, under.y), 5000, "a row lies under the press")

        click(panel, data.x, data.y)

        compare(panel.matSelection, -1)
        verify(screen.app === undefined)
        click(panel, 300, 600)
        verify(panel.matSelection >= 0, "a row in view still takes its click")
    }

    // The box hides rows, not the list: the wheel over it still scrolls.
    function test_wheelOverTheProgressBoxScrolls() {
        showMainScreen()
        openPanel()
        window.downloadStart()
        const scroll = item("mouseScroll")
        mouseWheel(item("material_pop_up"), 300, 950, 0, 120)
        compare(scroll.curValue, 36.5)
    }
}
