import QtQuick
import QtQuick.Shapes
import QtTest
import content
import "probes.js" as Probes

// The card icons and the icon checkbox: which shape each state shows, and
// pixel probes on black, in the shape's colour where it is filled and "dark" in
// its holes and around it, under both fill rules.
Rectangle {
    id: stage
    width: 120
    height: 120
    color: "#000000"

    readonly property point origin: Qt.point(20, 20)

    Component {
        id: cardsComponent
        IconsCards {}
    }

    Component {
        id: checkComponent
        IconsCheckbox {}
    }

    Component {
        id: screensCheckComponent
        IconsCheckbox_1 {}
    }

    TestCase {
        id: testCase
        name: "Icons"
        when: windowShown

        function create(component) {
            return Probes.place(testCase, component, stage)
        }

        function shows(icon) {
            const shown = []
            for (let i = 0; i < icon.children.length; ++i)
                shown.push(icon.children[i].visible)
            return shown
        }

        // Shapes in declaration order: cards effects, material, 3D model;
        // check ring, check disc.
        function test_shapesShown_data() {
            return [
                { tag: "cards, new", component: cardsComponent, shown: [true, false, false] },
                { tag: "cards, effects", component: cardsComponent, state: "state_name_Effects",
                  shown: [true, false, false] },
                { tag: "cards, material", component: cardsComponent, state: "state_name_Material",
                  shown: [false, true, false] },
                { tag: "cards, 3D model", component: cardsComponent, state: "state_name_3D_model",
                  shown: [false, false, true] },
                { tag: "cards, no state", component: cardsComponent, state: "", shown: [true, true, true] },
                { tag: "check, new", component: checkComponent, shown: [true, false] },
                { tag: "check, empty", component: checkComponent, state: "state_name_CheckEmpty",
                  shown: [true, false] },
                { tag: "check, filled", component: checkComponent, state: "state_name_CheckFilled",
                  shown: [false, true] },
                // Unlike the screens' check icon, whose shapes are hidden
                // unless a state shows one.
                { tag: "check, no state", component: checkComponent, state: "", shown: [true, true] },
                { tag: "screens' check, no state", component: screensCheckComponent, state: "",
                  shown: [false, false] },
            ]
        }

        function test_shapesShown(data) {
            const icon = create(data.component)
            if (data.state !== undefined)
                icon.state = data.state
            compare(shows(icon), data.shown)
        }

        // Each shape's place, colours and outline; the ring's arc as well. The
        // ring ends a little more than a full turn after it begins, not on it.
        function test_shapeStyle_data() {
            const white = { fillColor: "#ffffff", strokeColor: "transparent", strokeWidth: 1 }
            return [
                Object.assign({ tag: "cards, effects", component: cardsComponent, index: 0,
                                geometry: Qt.rect(4, 8, 64, 55) }, white),
                Object.assign({ tag: "cards, material", component: cardsComponent, index: 1,
                                geometry: Qt.rect(10, 10, 53, 53) }, white),
                Object.assign({ tag: "cards, 3D model", component: cardsComponent, index: 2,
                                geometry: Qt.rect(15, 15, 43, 43) }, white),
                Object.assign({ tag: "check disc", component: checkComponent, index: 1,
                                geometry: Qt.rect(2, 2, 24, 24) }, white),
                { tag: "check ring", component: checkComponent, index: 0, geometry: Qt.rect(2, 2, 24, 24),
                  fillColor: "transparent", strokeColor: "#989899", strokeWidth: 1,
                  arc: { begin: 90, end: 450.00001, arcWidth: 12, outlineArc: true, antialiasing: true } },
            ]
        }

        function test_shapeStyle(data) {
            const shape = create(data.component).children[data.index]
            compare(Probes.geometry(shape), data.geometry)
            verify(Qt.colorEqual(shape.fillColor, data.fillColor), "fill " + shape.fillColor)
            verify(Qt.colorEqual(shape.strokeColor, data.strokeColor), "outline " + shape.strokeColor)
            compare(shape.strokeWidth, data.strokeWidth)
            for (const name in data.arc)
                verify(shape[name] === data.arc[name], name + " is " + shape[name] + ", not " + data.arc[name])
        }

        function test_everyChangeOfShape_data() {
            return [
                { tag: "cards", component: cardsComponent,
                  looks: { "state_name_Effects": [true, false, false], "state_name_Material": [false, true, false],
                           "state_name_3D_model": [false, false, true], "": [true, true, true] } },
                { tag: "check", component: checkComponent,
                  looks: { "state_name_CheckEmpty": [true, false], "state_name_CheckFilled": [false, true],
                           "": [true, true] } },
            ]
        }

        function test_everyChangeOfShape(data) {
            const icon = create(data.component)
            for (const from in data.looks) {
                for (const to in data.looks) {
                    icon.state = from
                    icon.state = to
                    compare(shows(icon), data.looks[to], from + " -> " + to)
                }
            }
        }

        function test_probes_data() {
            const rows = [
                // The small stars, the holes round them and the outlines of
                // the large sparkle (middle) and the two small ones (top).
                { tag: "effects", component: cardsComponent, state: "state_name_Effects",
                  lit: [[38, 43], [38, 27], [38, 60], [22, 44], [55, 44], [56, 10], [15, 12]],
                  dark: [[38, 34], [38, 52], [30, 44], [46, 44], [56, 4], [56, 36], [15, 5], [15, 38],
                         [70, 70], [2, 70]] },
                // The disc between its stripes; the stripes and the cut-off
                // lower right.
                { tag: "material", component: cardsComponent, state: "state_name_Material",
                  lit: [[20, 20], [30, 30], [40, 40], [48, 48], [36, 60], [13, 30]],
                  dark: [[34, 34], [22, 44], [44, 22], [52, 52], [2, 2], [70, 70]] },
                // The front face; the top and right faces are cut out.
                { tag: "3D model", component: cardsComponent, state: "state_name_3D_model",
                  lit: [[31, 42], [20, 54], [45, 30], [25, 30]],
                  dark: [[36, 20], [52, 36], [50, 50], [5, 5], [62, 62]] },
                // A grey line one pixel wide on the circle's rim, nothing
                // inside it.
                { tag: "empty check ring", component: checkComponent, state: "state_name_CheckEmpty",
                  colour: "#989899", tolerance: 12, lit: [[14, 2], [25, 14], [14, 25], [2, 14]],
                  dark: [[14, 3], [24, 14], [14, 24], [3, 14], [14, 14], [20, 14], [14, 8], [0, 0]] },
                // Through the check mark the stage shows, not the hidden ring.
                { tag: "check mark hole", component: checkComponent, state: "state_name_CheckFilled",
                  lit: [[14, 3], [14, 24], [3, 14], [24, 14], [9, 8], [20, 20]],
                  dark: [[8, 15], [16, 13], [0, 0], [27, 27]] },
                { tag: "check, no state: the disc over the ring", component: checkComponent, state: "",
                  lit: [[14, 3], [14, 24], [3, 14], [24, 14]],
                  dark: [[8, 15], [16, 13], [0, 0], [27, 27]] },
            ]
            const both = []
            for (const row of rows) {
                both.push(Object.assign({ colour: "#ffffff" }, row,
                                        { tag: row.tag + ", odd-even", fillRule: ShapePath.OddEvenFill }))
                both.push(Object.assign({ colour: "#ffffff" }, row,
                                        { tag: row.tag + ", non-zero", fillRule: ShapePath.WindingFill }))
            }
            return both
        }

        function test_probes(data) {
            const icon = create(data.component)
            for (let i = 0; i < icon.children.length; ++i) {
                if (icon.children[i].fillRule !== undefined)
                    icon.children[i].fillRule = data.fillRule
            }
            icon.state = data.state
            const problem = Probes.mismatchOnceSettled(testCase, stage, picture =>
                Probes.pointMismatch(picture, stage.origin, data.lit, c => Probes.closeTo(c, data.colour, data.tolerance),
                                     data.colour)
                || Probes.pointMismatch(picture, stage.origin, data.dark, Probes.isDark, "the stage"))
            verify(problem === "", problem)
        }

        // The effects icon reaches 0.38 pixels below its box, and nothing
        // clips that: the tip of the large sparkle shows in the row below.
        function test_effectsIconIsNotClipped() {
            const icon = create(cardsComponent)
            const effects = icon.children[0]
            compare(Probes.geometry(effects), Qt.rect(4, 8, 64, 55))
            const tipRow = effects.y + effects.height
            const problem = Probes.mismatchOnceSettled(testCase, stage, picture => {
                for (let x = 36; x <= 41; ++x) {
                    if (picture.pixel(stage.origin.x + x, stage.origin.y + tipRow).r > 0.15)
                        return ""
                }
                return "no tip below the box"
            })
            verify(problem === "", problem)
        }
    }
}
