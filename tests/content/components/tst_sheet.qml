import QtQuick
import QtTest
import content
import "probes.js" as Probes

// Every design component in every state on one sheet, kept as a picture for a
// person to look at; a few landmarks are checked on it.
Rectangle {
    id: sheet
    width: 1100
    height: 1000
    color: "#000000"

    readonly property var swatchStates: {
        const names = [""]
        for (let n = 1; n <= 10; ++n)
            names.push("state_type_Materials_Number_" + n)
        for (let n = 1; n <= 11; ++n)
            names.push("state_type_Effects_Number_" + n)
        for (let n = 1; n <= 4; ++n)
            names.push("state_type_3DModel_Number_" + n)
        return names
    }

    // Each state with a short caption for the picture.
    function looks(states) {
        return states.map(state => ({
            state: state,
            caption: state === "" ? "no state"
                                  : state.replace(/^state_(type|state|name)_/, "").replace("_Number_", " ")
        }))
    }

    component Caption: Text {
        color: "#aaaaaa"
        font.pixelSize: 11
    }

    component SwatchCell: Column {
        id: cell
        required property var modelData
        property Component swatch
        width: 80
        spacing: 2
        Loader {
            sourceComponent: cell.swatch
            onLoaded: item.state = cell.modelData.state
        }
        Caption {
            text: cell.modelData.caption
        }
    }

    Column {
        x: 20
        y: 16
        spacing: 10

        Caption { text: "CheckboxImages" }
        Grid {
            id: discSwatches
            columns: 13
            rowSpacing: 6
            Repeater {
                model: sheet.looks(sheet.swatchStates)
                SwatchCell {
                    swatch: Component { CheckboxImages {} }
                }
            }
        }

        Caption { text: "CheckboxImages_1" }
        Grid {
            id: pictureSwatches
            columns: 13
            rowSpacing: 6
            Repeater {
                model: sheet.looks(sheet.swatchStates)
                SwatchCell {
                    swatch: Component { CheckboxImages_1 {} }
                }
            }
        }

        Row {
            spacing: 40
            Column {
                spacing: 6
                Caption { text: "Checkbox" }
                Repeater {
                    id: checkboxes
                    model: sheet.looks(["state_state_Idle", "state_state_Hover", "state_state_Pressed", "state_state_Active", ""])
                    Checkbox {
                        required property var modelData
                        state: modelData.state
                        item_nameText: modelData.caption
                    }
                }
            }
            Column {
                spacing: 6
                Caption { text: "Button" }
                Repeater {
                    id: buttons
                    model: sheet.looks(["state_state_Idle", "state_state_Hover", "state_state_Pressed", ""])
                    Button {
                        required property var modelData
                        state: modelData.state
                        open_setting_panelText: modelData.caption
                    }
                }
                Caption { text: "IconsCards" }
                Row {
                    spacing: 8
                    Repeater {
                        id: cards
                        model: sheet.looks(["state_name_Effects", "state_name_Material", "state_name_3D_model", ""])
                        SwatchCell {
                            swatch: Component { IconsCards {} }
                        }
                    }
                }
                Caption { text: "IconsCheckbox" }
                Row {
                    spacing: 8
                    Repeater {
                        id: checks
                        model: sheet.looks(["state_name_CheckEmpty", "state_name_CheckFilled", ""])
                        SwatchCell {
                            swatch: Component { IconsCheckbox {} }
                        }
                    }
                }
            }
        }
    }

    TestCase {
        id: testCase
        name: "ComponentsSheet"
        when: windowShown

        function at(item, x, y) {
            return item.mapToItem(sheet, x, y)
        }

        function cellItem(grid, index) {
            return grid.children[index].children[0].item
        }

        function test_sheet() {
            verify(sheetPath !== "", "the sheet's picture has a place")
            const hue = name => fixture.hues[name]
            const landmarks = [
                { what: "the darkest material disc", where: at(cellItem(discSwatches, 1), 36, 36), colour: "#10129b" },
                { what: "the white effects disc", where: at(cellItem(discSwatches, 21), 36, 36), colour: "#ffffff" },
                { what: "the last 3D model disc", where: at(cellItem(discSwatches, 25), 36, 36), colour: "#fbedc9" },
                { what: "the .tif picture", where: at(cellItem(pictureSwatches, 13), 36, 36),
                  colour: hue("CheckboxImagesfxIcon-4.tif") },
                { what: "the bottom picture in a corner", where: at(cellItem(pictureSwatches, 25), 8, 8),
                  colour: hue(fixture.bottomPicture) },
                { what: "the hovered row", where: at(checkboxes.itemAt(1), 300, 10), colour: "#5c5c5d" },
                { what: "the active row's check", where: at(checkboxes.itemAt(3), 538, 34), colour: "#ffffff" },
                { what: "the pressed button", where: at(buttons.itemAt(2), 220, 10), colour: "#b8b8b9" },
                { what: "the button's arrow", where: at(buttons.itemAt(0), 259, 40), colour: "#ffffff" },
                { what: "the 3D model's front face", where: at(cards.itemAt(2).children[0].item, 31, 42),
                  colour: "#ffffff" },
                { what: "the filled check", where: at(checks.itemAt(1).children[0].item, 14, 3), colour: "#ffffff" },
            ]
            const check = picture => {
                for (const landmark of landmarks) {
                    const seen = picture.pixel(landmark.where.x, landmark.where.y)
                    if (!Probes.closeTo(seen, landmark.colour))
                        return landmark.what + " shows " + Probes.describe(seen) + ", not " + landmark.colour
                }
                return ""
            }
            const problem = Probes.mismatchOnceSettled(testCase, sheet, check)
            // Kept either way: a failing sheet is the one most worth a look.
            grabImage(sheet).save(sheetPath)
            verify(problem === "", problem)
        }
    }
}
