.pragma library

// A temporary item of component on stage, placed at stage.origin.
function place(testCase, component, stage, properties) {
    const item = testCase.createTemporaryObject(component, stage,
                                                Object.assign({ x: stage.origin.x, y: stage.origin.y }, properties))
    testCase.verify(item)
    return item
}

function geometry(item) {
    return Qt.rect(item.x, item.y, item.width, item.height)
}

// Table rows of a list of swatches, each tagged by its state.
function rowsByState(swatches) {
    return swatches.map(s => Object.assign({ tag: s.state === "" ? "no swatch" : s.state }, s))
}

// Antialiased edges and blending may move a channel by a step or two; a line
// one pixel wide covers its pixels less than wholly and asks for more.
function closeTo(seen, expected, steps) {
    const want = Qt.color(expected)
    const tolerance = (steps === undefined ? 6 : steps) / 255
    return Math.abs(seen.r - want.r) <= tolerance && Math.abs(seen.g - want.g) <= tolerance
            && Math.abs(seen.b - want.b) <= tolerance
}

function isLit(colour) {
    return Math.max(colour.r, colour.g, colour.b) > 0.35
}

function isDark(colour) {
    return Math.max(colour.r, colour.g, colour.b) < 0.12
}

// Indexes, bottom to top, of an item's visible children. The components keep
// their parts behind ids a test cannot reach, so they are found by place.
function visibleIndexes(item) {
    const shown = []
    for (let i = 0; i < item.children.length; ++i) {
        if (item.children[i].visible)
            shown.push(i)
    }
    return shown
}

function describe(colour) {
    return "rgb(" + [colour.r, colour.g, colour.b].map(c => Math.round(c * 255)).join(", ") + ")"
}

// A change of look may take a frame or two to reach a picture: the check, which
// returns what is wrong with a picture or "", is repeated for a while.
function mismatchOnceSettled(testCase, item, check) {
    let problem = check(testCase.grabImage(item))
    for (let tries = 0; problem !== "" && tries < 40; ++tries) {
        testCase.wait(50)
        problem = check(testCase.grabImage(item))
    }
    return problem
}

// What is wrong with a picture at points [x, y] offset by origin: "" when every
// point shows what expect(colour) accepts.
function pointMismatch(picture, origin, points, expect, what) {
    for (const [x, y] of points) {
        const seen = picture.pixel(origin.x + x, origin.y + y)
        if (!expect(seen))
            return "(" + x + ", " + y + ") shows " + describe(seen) + ", not " + what
    }
    return ""
}
