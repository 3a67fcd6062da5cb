import QtQuick
import QtTest
import content
import "probes.js" as Probes

// The swatch of 25 pictures read from the working folder, which the test
// program fills with one fixture picture of its own hue per name.
Rectangle {
    id: stage
    width: 120
    height: 120
    color: "#000000"

    readonly property point origin: Qt.point(20, 20)

    // The pictures, bottom to top: their ids and the files they show.
    readonly property var pictures: [
        { id: "materialimage10", file: "LeathermatIcon.png" },
        { id: "materialimage09", file: "FabricmatIcon.png" },
        { id: "materialimage08", file: "PlasticTexturedmatIcon.png" },
        { id: "materialimage07", file: "CarbonFibermatIcon.png" },
        { id: "materialimage06", file: "StonematIcon.png" },
        { id: "materialimage05", file: "WoodmatIcon.png" },
        { id: "materialimage04", file: "GlassmatIcon.png" },
        { id: "materialimage03", file: "CoppermatIcon.png" },
        { id: "materialimage02", file: "BrushedSteelmatIcon.png" },
        { id: "materialimage01", file: "SilvermatIcon.png" },
        { id: "effectimage07", file: "CheckboxImagesfxIcon-6.png" },
        { id: "effectimage06", file: "CheckboxImagesfxIcon-5.png" },
        { id: "effectimage05", file: "CheckboxImagesfxIcon-4.tif" },
        { id: "effectimage04", file: "CheckboxImagesfxIcon-3.png" },
        { id: "effectimage03", file: "CheckboxImagesfxIcon-2.png" },
        { id: "effectimage02", file: "CheckboxImagesfxIcon-1.png" },
        { id: "effectimage01", file: "CheckboxImagesfxIcon.png" },
        { id: "dmodelimage03", file: "CheckboxImagesmodelIcon-1.png" },
        { id: "dmodelimage02", file: "CheckboxImagesmodelIcon.png" },
        { id: "dmodelimage01", file: "CheckboxImagesmodelIcon-3.png" },
        { id: "dmodelimage04", file: "CheckboxImagesmodelIcon-2.png" },
        { id: "effectimage08", file: "CheckboxImagesfxIcon-7.png" },
        { id: "effectimage09", file: "CheckboxImagesfxIcon-8.png" },
        { id: "effectimage10", file: "CheckboxImagesfxIcon-9.png" },
        { id: "effectimage11", file: "CheckboxImagesfxIcon-10.png" }
    ]

    // Each swatch and the pictures it shows, bottom to top.
    readonly property var swatches: [
        { state: "state_type_Materials_Number_1", shown: ["materialimage10"] },
        { state: "state_type_Materials_Number_2", shown: ["materialimage10", "materialimage09"] },
        { state: "state_type_Materials_Number_3", shown: ["materialimage10", "materialimage08"] },
        { state: "state_type_Materials_Number_4", shown: ["materialimage10", "materialimage07"] },
        { state: "state_type_Materials_Number_5", shown: ["materialimage10", "materialimage06"] },
        { state: "state_type_Materials_Number_6", shown: ["materialimage10", "materialimage05"] },
        { state: "state_type_Materials_Number_7", shown: ["materialimage10", "materialimage04"] },
        { state: "state_type_Materials_Number_8", shown: ["materialimage10", "materialimage03"] },
        { state: "state_type_Materials_Number_9", shown: ["materialimage10", "materialimage02"] },
        { state: "state_type_Materials_Number_10", shown: ["materialimage10", "materialimage01"] },
        { state: "state_type_Effects_Number_1", shown: ["materialimage10", "effectimage07"] },
        { state: "state_type_Effects_Number_2", shown: ["materialimage10", "effectimage06"] },
        { state: "state_type_Effects_Number_3", shown: ["materialimage10", "effectimage05"] },
        { state: "state_type_Effects_Number_4", shown: ["materialimage10", "effectimage04"] },
        { state: "state_type_Effects_Number_5", shown: ["materialimage10", "effectimage03"] },
        { state: "state_type_Effects_Number_6", shown: ["materialimage10", "effectimage02"] },
        { state: "state_type_Effects_Number_7", shown: ["materialimage10", "effectimage08"] },
        { state: "state_type_Effects_Number_8", shown: ["materialimage10", "effectimage01"] },
        { state: "state_type_Effects_Number_9", shown: ["materialimage10", "effectimage09"] },
        { state: "state_type_Effects_Number_10", shown: ["materialimage10", "effectimage10"] },
        { state: "state_type_Effects_Number_11", shown: ["materialimage10", "effectimage11"] },
        { state: "state_type_3DModel_Number_1", shown: ["materialimage10", "dmodelimage03"] },
        { state: "state_type_3DModel_Number_2", shown: ["materialimage10", "dmodelimage02"] },
        { state: "state_type_3DModel_Number_3", shown: ["materialimage10", "dmodelimage01"] },
        { state: "state_type_3DModel_Number_4", shown: ["materialimage10", "dmodelimage04"] },
        { state: "", shown: [] }
    ]

    function pictureIndex(id) {
        return stage.pictures.findIndex(p => p.id === id)
    }

    function hueOf(id) {
        return fixture.hues[stage.pictures[stage.pictureIndex(id)].file]
    }

    Component {
        id: swatchComponent
        CheckboxImages_1 {}
    }

    TestCase {
        id: testCase
        name: "PictureSwatch"
        when: windowShown

        function createSwatch(properties) {
            const swatch = Probes.place(testCase, swatchComponent, stage, properties)
            compare(swatch.children.length, stage.pictures.length)
            return swatch
        }

        function shownIds(swatch) {
            return Probes.visibleIndexes(swatch).map(i => stage.pictures[i].id)
        }

        function test_picturesAreReadAsWritten() {
            const swatch = createSwatch()
            for (let i = 0; i < stage.pictures.length; ++i) {
                const image = swatch.children[i]
                compare(String(image.source), "file:content/images/Icons/" + stage.pictures[i].file)
                compare(image.status, Image.Ready, stage.pictures[i].file + " is read")
                const moved = stage.pictures[i].id === "dmodelimage04"
                compare(Probes.geometry(image), Qt.rect(moved ? 3 : 0, moved ? 7 : 0, 72, 72), stage.pictures[i].id)
                // The software scene graph of these tests draws no mipmaps, so
                // a picture cannot show this setting here; a GPU would.
                verify(!image.mipmap, stage.pictures[i].id + " is mipmapped")
            }
        }

        function test_newSwatchShowsTheFifthEffect() {
            const swatch = createSwatch()
            compare(swatch.state, "state_type_Effects_Number_5")
            compare(shownIds(swatch), ["materialimage10", "effectimage03"])
        }

        function test_swatch_data() {
            return Probes.rowsByState(stage.swatches)
        }

        // The state's own picture on top, stretched over the square; the bottom
        // picture through its transparent corners. The pictures are larger and
        // not square: shrunk without smoothing or mipmaps, their stripes keep
        // their colours, and only a stretched picture reaches every probe.
        function test_swatch(data) {
            const swatch = createSwatch({ state: data.state })
            compare(shownIds(swatch), data.shown)
            const corner = (fixture.cornerSize + fixture.bottomCornerSize) / 2
            const filled = [[36, 36], [4, 36], [67, 36], [36, 4], [36, 67]]
            const corners = [[corner, corner], [71 - corner, corner], [corner, 71 - corner], [71 - corner, 71 - corner]]
            const background = [[1, 1]]
            let check
            if (data.shown.length === 0) {
                check = picture => Probes.pointMismatch(picture, stage.origin, filled.concat(corners),
                                                       Probes.isDark, "the background")
            } else {
                const top = stage.hueOf(data.shown[data.shown.length - 1])
                const bottom = stage.hueOf("materialimage10")
                const stripe = c => Probes.closeTo(c, top) || Probes.closeTo(c, "#000000")
                check = picture =>
                    Probes.pointMismatch(picture, stage.origin, filled, c => Probes.closeTo(c, top), top)
                    || Probes.pointMismatch(picture, stage.origin, corners, c => Probes.closeTo(c, bottom), bottom)
                    || Probes.pointMismatch(picture, stage.origin, stripePoints(), stripe,
                                            "one of the colours " + top + " and black")
                    || Probes.pointMismatch(picture, stage.origin, background, Probes.isDark, "the background")
            }
            const problem = Probes.mismatchOnceSettled(testCase, stage, check)
            verify(problem === "", problem)
        }

        // Every shown pixel of the band of stripes but its rim.
        function stripePoints() {
            const band = fixture.stripes, points = []
            for (let y = band.y + 1; y < band.y + band.height - 1; ++y) {
                for (let x = band.x + 1; x < band.x + band.width - 1; ++x)
                    points.push([x, y])
            }
            return points
        }

        // The old swatch's own picture goes, the new one's comes, and the
        // bottom one stays unless no swatch is chosen.
        function test_everyChangeOfSwatch() {
            const swatch = createSwatch()
            for (const from of swatches) {
                for (const to of swatches) {
                    swatch.state = from.state
                    swatch.state = to.state
                    compare(shownIds(swatch), to.shown, from.state + " -> " + to.state)
                }
            }
        }

        function test_theMovedPictureReturns() {
            const swatch = createSwatch()
            const moved = swatch.children[stage.pictureIndex("dmodelimage04")]
            for (const other of swatches) {
                if (other.state === "state_type_3DModel_Number_4")
                    continue
                swatch.state = "state_type_3DModel_Number_4"
                compare(Qt.point(moved.x, moved.y), Qt.point(0, 0))
                verify(moved.visible)
                swatch.state = other.state
                compare(Qt.point(moved.x, moved.y), Qt.point(3, 7), "after " + other.state)
                verify(!moved.visible)
            }
        }

        function test_resizingLeavesThePictures() {
            const swatch = createSwatch()
            swatch.width = 30
            swatch.height = 200
            for (let i = 0; i < swatch.children.length; ++i) {
                const image = swatch.children[i]
                compare(Qt.size(image.width, image.height), Qt.size(72, 72), stage.pictures[i].id)
            }
            compare(Qt.point(swatch.children[20].x, swatch.children[20].y), Qt.point(3, 7))
        }
    }
}
