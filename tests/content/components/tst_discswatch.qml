import QtQuick
import QtTest
import content
import "probes.js" as Probes

// The swatch of twenty stacked discs and its 25 named swatches.
Rectangle {
    id: stage
    width: 120
    height: 120
    color: "#000000"

    readonly property point origin: Qt.point(20, 20)

    // The discs, bottom to top.
    readonly property var discIds: [
        "materialimage10", "materialimage09", "materialimage08", "materialimage07",
        "materialimage06", "materialimage05", "materialimage04", "materialimage03",
        "materialimage02", "materialimage01", "effectimage07", "effectimage06",
        "effectimage05", "effectimage04", "effectimage03", "effectimage02",
        "effectimage01", "dmodelimage03", "dmodelimage02", "dmodelimage01"
    ]

    // What each swatch shows: its one visible disc and that disc's colour. The
    // five swatches that recolour a disc show it in the new colour.
    readonly property var swatches: [
        { state: "state_type_Materials_Number_1", disc: "materialimage10", colour: "#10129b" },
        { state: "state_type_Materials_Number_2", disc: "materialimage09", colour: "#252aad" },
        { state: "state_type_Materials_Number_3", disc: "materialimage08", colour: "#2d33bc" },
        { state: "state_type_Materials_Number_4", disc: "materialimage07", colour: "#3940c4" },
        { state: "state_type_Materials_Number_5", disc: "materialimage06", colour: "#3f48cf" },
        { state: "state_type_Materials_Number_6", disc: "materialimage05", colour: "#5d65d7" },
        { state: "state_type_Materials_Number_7", disc: "materialimage04", colour: "#7b82de" },
        { state: "state_type_Materials_Number_8", disc: "materialimage03", colour: "#a1a5e7" },
        { state: "state_type_Materials_Number_9", disc: "materialimage02", colour: "#c7c8f1" },
        { state: "state_type_Materials_Number_10", disc: "materialimage01", colour: "#e9e9f9" },
        { state: "state_type_Effects_Number_1", disc: "effectimage07", colour: "#ec2075" },
        { state: "state_type_Effects_Number_2", disc: "effectimage06", colour: "#ee3683" },
        { state: "state_type_Effects_Number_3", disc: "effectimage05", colour: "#f04d91" },
        { state: "state_type_Effects_Number_4", disc: "effectimage04", colour: "#f2639f" },
        { state: "state_type_Effects_Number_5", disc: "effectimage03", colour: "#f479ac" },
        { state: "state_type_Effects_Number_6", disc: "effectimage02", colour: "#f690ba" },
        { state: "state_type_Effects_Number_7", disc: "effectimage01", colour: "#f7a6c8" },
        { state: "state_type_Effects_Number_8", disc: "effectimage01", colour: "#f9bcd6" },
        { state: "state_type_Effects_Number_9", disc: "effectimage01", colour: "#fbd2e3" },
        { state: "state_type_Effects_Number_10", disc: "effectimage01", colour: "#fde9f1" },
        { state: "state_type_Effects_Number_11", disc: "effectimage01", colour: "#ffffff" },
        { state: "state_type_3DModel_Number_1", disc: "dmodelimage03", colour: "#f0b829" },
        { state: "state_type_3DModel_Number_2", disc: "dmodelimage02", colour: "#f3ca5e" },
        { state: "state_type_3DModel_Number_3", disc: "dmodelimage01", colour: "#f7db94" },
        { state: "state_type_3DModel_Number_4", disc: "dmodelimage01", colour: "#fbedc9" },
        // With no swatch chosen every disc shows, the last declared on top.
        { state: "", disc: "dmodelimage01", colour: "#f7db94", allDiscs: true }
    ]

    Component {
        id: swatchComponent
        CheckboxImages {}
    }

    TestCase {
        id: testCase
        name: "DiscSwatch"
        when: windowShown

        function createSwatch() {
            const swatch = Probes.place(testCase, swatchComponent, stage)
            compare(swatch.children.length, 20)
            return swatch
        }

        function verifyShows(swatch, expected) {
            const shown = Probes.visibleIndexes(swatch)
            const top = stage.discIds.indexOf(expected.disc)
            if (expected.allDiscs)
                compare(shown.length, 20, "every disc shows")
            else
                compare(shown.map(i => stage.discIds[i]), [expected.disc], "the one visible disc")
            compare(shown[shown.length - 1], top, "the disc on top")
            verify(Qt.colorEqual(swatch.children[top].fillColor, expected.colour),
                   "colour " + swatch.children[top].fillColor + ", expected " + expected.colour)
        }

        function test_newSwatchShowsTheDarkestMaterial() {
            const swatch = createSwatch()
            compare(swatch.state, "state_type_Materials_Number_1")
            verifyShows(swatch, stage.swatches[0])
        }

        function test_swatch_data() {
            return Probes.rowsByState(stage.swatches)
        }

        function test_swatch(data) {
            const swatch = createSwatch()
            swatch.state = data.state
            verifyShows(swatch, data)
            const empty = [[2, 2], [69, 2], [2, 69], [69, 69]]
            const problem = Probes.mismatchOnceSettled(testCase, stage, picture =>
                Probes.pointMismatch(picture, stage.origin, discPoints(), c => Probes.closeTo(c, data.colour), data.colour)
                || Probes.pointMismatch(picture, stage.origin, empty, Probes.isDark, "the background"))
            verify(problem === "", problem)
        }

        // A whole disc: its centre and rings of points all round it, closer
        // together on both sides of three o'clock, where the arc starts and ends.
        function discPoints() {
            const points = [[36, 36]]
            const onCircle = (radius, degrees) => {
                const radians = degrees * Math.PI / 180
                points.push([Math.round(36 + radius * Math.sin(radians)), Math.round(36 - radius * Math.cos(radians))])
            }
            for (const radius of [10, 22, 33]) {
                for (let degrees = 0; degrees < 360; degrees += 10)
                    onCircle(radius, degrees)
            }
            for (let degrees = 75; degrees <= 105; degrees += 1)
                onCircle(30, degrees)
            return points
        }

        // Changing swatch undoes what the old one hid or recoloured, whatever
        // the two are, the same one twice included.
        function test_everyChangeOfSwatch() {
            const swatch = createSwatch()
            for (const from of swatches) {
                for (const to of swatches) {
                    swatch.state = from.state
                    swatch.state = to.state
                    verifyShows(swatch, to)
                }
            }
        }

        // What no picture tells apart: each disc ends a little past a full
        // turn, not on it, and has no outline that a stroke colour could show.
        function test_discsAreFilledCirclesPastAFullTurn() {
            const swatch = createSwatch()
            swatch.state = ""
            for (let i = 0; i < swatch.children.length; ++i) {
                const disc = swatch.children[i], id = stage.discIds[i]
                const declared = stage.swatches.find(s => s.disc === id).colour
                verify(Qt.colorEqual(disc.fillColor, declared), id + " is " + disc.fillColor + ", not " + declared)
                verify(disc.begin === 90 && disc.end === 450.00001,
                       id + " spans " + disc.begin + " to " + disc.end + ", not 90 to 450.00001")
                compare(disc.arcWidth, 36, id)
                verify(disc.outlineArc, id)
                verify(disc.antialiasing, id)
                compare(disc.strokeColor.a, 0, id)
                compare(disc.strokeWidth, 0, id)
                compare(Probes.geometry(disc), Qt.rect(0, 0, 72, 72), id)
            }
        }

        function test_resizingLeavesTheDiscs() {
            const swatch = createSwatch()
            swatch.width = 150
            swatch.height = 40
            for (let i = 0; i < swatch.children.length; ++i) {
                compare(Probes.geometry(swatch.children[i]), Qt.rect(0, 0, 72, 72), stage.discIds[i])
            }
        }
    }
}
