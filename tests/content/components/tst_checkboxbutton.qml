import QtQuick
import QtQuick.Controls as Controls
import QtTest
import content
import "probes.js" as Probes

// The design checkbox row and the design button: looks chosen by state, a
// label written through an alias.
Rectangle {
    id: stage
    width: 640
    height: 120
    color: "#000000"

    readonly property point origin: Qt.point(20, 20)

    Component {
        id: checkboxComponent
        Checkbox {}
    }

    Component {
        id: buttonComponent
        Button {}
    }

    Component {
        id: screenButtonComponent
        ButtonWithIcon {}
    }

    TestCase {
        id: testCase
        name: "CheckboxAndButton"
        when: windowShown

        function create(component) {
            return Probes.place(testCase, component, stage)
        }

        // The parts, found by place: background, swatch, label, check icon.
        function rowParts(row) {
            compare(row.children.length, 4)
            return { bg: row.children[0], swatch: row.children[1], label: row.children[2],
                     icon: row.children[3] }
        }

        // Background, label, arrow icon.
        function buttonParts(button) {
            compare(button.children.length, 3)
            return { bg: button.children[0], label: button.children[1], icon: button.children[2] }
        }

        function verifyLabel(label, text, weight) {
            compare(label.text, text)
            verify(Qt.colorEqual(label.color, "#ffffff"))
            compare(label.font.family, "Archivo")
            compare(label.font.weight, weight)
            compare(label.font.pixelSize, 20)
            compare(label.horizontalAlignment, Text.AlignLeft)
            compare(label.verticalAlignment, Text.AlignVCenter)
            compare(label.wrapMode, Text.Wrap)
        }

        // What a person sees of a part: every setting a state could change,
        // in plain values.
        function look(item) {
            const seen = { visible: item.visible, opacity: item.opacity, clip: item.clip, z: item.z,
                           scale: item.scale, rotation: item.rotation, state: item.state,
                           geometry: [item.x, item.y, item.width, item.height].join(" ") }
            if (item.color !== undefined)
                seen.color = String(item.color)
            if (item.radius !== undefined)
                seen.radius = item.radius
            if (item.font !== undefined) {
                Object.assign(seen, { text: item.text, family: item.font.family, pixelSize: item.font.pixelSize,
                                      weight: item.font.weight, italic: item.font.italic,
                                      horizontalAlignment: item.horizontalAlignment,
                                      verticalAlignment: item.verticalAlignment, wrapMode: item.wrapMode,
                                      elide: item.elide, style: item.style })
            }
            return seen
        }

        function partsLook(parts) {
            const looks = {}
            for (const name in parts)
                looks[name] = look(parts[name])
            return looks
        }

        // The declared look, as the base state shows it, with a state's own
        // changes ({ part: { setting: value } }) over it.
        function expectedLook(component, parts, changes) {
            const item = create(component)
            item.state = ""
            const expected = partsLook(parts(item))
            for (const name in changes)
                Object.assign(expected[name], changes[name])
            return expected
        }

        // One background pixel, the rounded corner that shows the stage, and
        // pixels of a white icon (or of the background where it is not filled).
        function verifyLook(item, bgPoint, bgColour, iconPoints, iconLit) {
            const problem = Probes.mismatchOnceSettled(testCase, stage, picture =>
                Probes.pointMismatch(picture, stage.origin, [bgPoint], c => Probes.closeTo(c, bgColour), bgColour)
                || Probes.pointMismatch(picture, stage.origin, [[0, 0]], Probes.isDark, "the stage")
                || Probes.pointMismatch(picture, stage.origin, iconPoints,
                                        iconLit ? c => Probes.closeTo(c, "#ffffff") : c => Probes.closeTo(c, bgColour),
                                        iconLit ? "the white icon" : "the background"))
            verify(problem === "", problem)
        }

        function test_newCheckbox() {
            const row = create(checkboxComponent)
            const parts = rowParts(row)
            compare(row.state, "state_state_Idle")
            compare(row.item_nameText, "Item name")
            verify(Qt.colorEqual(parts.bg.color, "#222222"))
            compare(parts.bg.radius, 8)
            // The row's own choice replaces the swatch's default.
            compare(parts.swatch.state, "state_type_Materials_Number_1")
            compare(parts.icon.state, "state_name_CheckEmpty")
            verify(parts.icon.clip)
            verifyLabel(parts.label, "Item name", Font.Normal)
            compare(Probes.geometry(parts.bg), Qt.rect(0, 0, 580, 88))
            compare(Probes.geometry(parts.swatch), Qt.rect(8, 8, 72, 72))
            compare(Probes.geometry(parts.label), Qt.rect(108, 30, 389, 28))
            compare(Probes.geometry(parts.icon), Qt.rect(524, 30, 28, 28))
        }

        function test_checkboxLook_data() {
            return [
                { tag: "idle", state: "state_state_Idle", changes: {} },
                { tag: "pressed", state: "state_state_Pressed", changes: { bg: { color: "#b8b8b9" } } },
                { tag: "hover", state: "state_state_Hover", changes: { bg: { color: "#5c5c5d" } } },
                { tag: "active", state: "state_state_Active",
                  changes: { bg: { color: "#3d3d3e" }, icon: { state: "state_name_CheckFilled" } } },
                { tag: "no state", state: "", changes: {} },
            ]
        }

        // Each look as created and as reached from the active look: every part
        // as declared but for the look's own changes, label included; on
        // screen, the background and a pixel of the check disc, which only the
        // active look fills.
        function test_checkboxLook(data) {
            const expected = expectedLook(checkboxComponent, rowParts, data.changes)
            const row = create(checkboxComponent)
            const parts = rowParts(row)
            for (const from of ["state_state_Idle", "state_state_Active"]) {
                row.state = from
                row.state = data.state
                compare(partsLook(parts), expected, "from " + from)
            }
            const bg = data.changes.bg ? data.changes.bg.color : "#222222"
            verifyLook(row, [300, 10], bg, [[524 + 14, 30 + 4]], data.changes.icon !== undefined)
        }

        function test_checkboxLabelThroughItsAlias() {
            const row = create(checkboxComponent)
            const label = rowParts(row).label
            for (const look of ["state_state_Idle", "state_state_Pressed", "state_state_Hover",
                                "state_state_Active", ""]) {
                row.state = look
                row.item_nameText = "Row in " + look
                compare(label.text, "Row in " + look)
            }
            label.text = "Set on the label"
            compare(row.item_nameText, "Set on the label")
        }

        function test_newButton() {
            const button = create(buttonComponent)
            const parts = buttonParts(button)
            compare(button.state, "state_state_Idle")
            compare(button.open_setting_panelText, "Open app list")
            verify(Qt.colorEqual(parts.bg.color, "#222222"))
            compare(parts.bg.radius, 8)
            compare(parts.icon.state, "state_icon_ArrowRight")
            verify(parts.icon.clip)
            verifyLabel(parts.label, "Open app list", Font.Bold)
            compare(Probes.geometry(parts.bg), Qt.rect(0, 0, 311, 80))
            compare(Probes.geometry(parts.label), Qt.rect(28, 26, 180, 28))
            compare(Probes.geometry(parts.icon), Qt.rect(235, 16, 48, 48))
        }

        function test_buttonLook_data() {
            return [
                { tag: "idle", state: "state_state_Idle", changes: {} },
                { tag: "hover", state: "state_state_Hover", changes: { bg: { color: "#5c5c5d" } } },
                { tag: "pressed", state: "state_state_Pressed", changes: { bg: { color: "#b8b8b9" } } },
                { tag: "no state", state: "", changes: {} },
            ]
        }

        // Every part as declared but for the look's background; on screen, the
        // background and the arrow's shaft and head.
        function test_buttonLook(data) {
            const expected = expectedLook(buttonComponent, buttonParts, data.changes)
            const button = create(buttonComponent)
            const parts = buttonParts(button)
            button.state = data.state
            compare(partsLook(parts), expected)
            const bg = data.changes.bg ? data.changes.bg.color : "#222222"
            verifyLook(button, [220, 10], bg, [[235 + 12, 16 + 24], [235 + 36, 16 + 24]], true)
        }

        function test_buttonLooksInTurn() {
            const button = create(buttonComponent)
            const parts = buttonParts(button)
            for (const [look, colour] of [["state_state_Hover", "#5c5c5d"], ["state_state_Pressed", "#b8b8b9"],
                                          ["state_state_Idle", "#222222"]]) {
                button.state = look
                verify(Qt.colorEqual(parts.bg.color, colour), look)
                compare(parts.icon.state, "state_icon_ArrowRight")
            }
        }

        function test_buttonLabelThroughItsAlias() {
            const button = create(buttonComponent)
            const label = buttonParts(button).label
            for (const look of ["state_state_Idle", "state_state_Hover", "state_state_Pressed", ""]) {
                button.state = look
                button.open_setting_panelText = "Button in " + look
                compare(label.text, "Button in " + look)
            }
            label.text = "Set on the label"
            compare(button.open_setting_panelText, "Set on the label")
        }

        function test_resizingLeavesTheParts_data() {
            return [
                { tag: "checkbox", component: checkboxComponent, parts: rowParts,
                  geometries: [Qt.rect(0, 0, 580, 88), Qt.rect(8, 8, 72, 72), Qt.rect(108, 30, 389, 28),
                               Qt.rect(524, 30, 28, 28)] },
                { tag: "button", component: buttonComponent, parts: buttonParts,
                  geometries: [Qt.rect(0, 0, 311, 80), Qt.rect(28, 26, 180, 28), Qt.rect(235, 16, 48, 48)] },
            ]
        }

        function test_resizingLeavesTheParts(data) {
            const item = create(data.component)
            item.width = 900
            item.height = 30
            for (let i = 0; i < item.children.length; ++i)
                compare(Probes.geometry(item.children[i]), data.geometries[i], "part " + i)
        }

        // The module's design button is a plain item; the screens' push
        // buttons stay those of QtQuick.Controls.
        function test_designButtonIsNotThePushButton() {
            const button = create(buttonComponent)
            verify(!(button instanceof Controls.AbstractButton))
            verify(button.clicked === undefined)
            verify(button.text === undefined)

            const screenButton = create(screenButtonComponent)
            verify(screenButton.children[0] instanceof Controls.Button)
        }
    }
}
