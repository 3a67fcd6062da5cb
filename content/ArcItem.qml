import QtQuick
import QtQuick.Shapes

// An arc of the circle inscribed in the item's box. Angles are in degrees,
// clockwise from twelve o'clock. With outlineArc the arc is a closed band
// arcWidth wide, measured inward from the box edge, filled with fillColor and
// outlined with strokeColor; otherwise it is a line of strokeWidth along the
// box edge.
Item {
    id: arcItem

    property real begin: 0
    property real end: 90
    property real arcWidth: 10
    property bool outlineArc: false
    property color fillColor: "#ffffff"
    property color strokeColor: "#000000"
    property real strokeWidth: 1

    antialiasing: true

    readonly property string svgPath: arcItem.buildPath()

    // A stroke that paints nothing takes no room, so a filled disc keeps the
    // full radius of its box.
    function strokeInset() {
        return arcItem.strokeColor.a > 0 && arcItem.strokeWidth > 0 ? arcItem.strokeWidth / 2 : 0
    }

    function pointAt(radius, degrees) {
        const radians = degrees * Math.PI / 180
        return {
            x: arcItem.width / 2 + radius * Math.sin(radians),
            y: arcItem.height / 2 - radius * Math.cos(radians)
        }
    }

    // SVG arc commands from 'from' to 'to' degrees, split into pieces of at
    // most 90 degrees so no piece is ambiguous about which way it turns.
    function arcSegments(radius, from, to) {
        const pieces = Math.max(1, Math.ceil(Math.abs(to - from) / 90))
        const sweep = to >= from ? 1 : 0
        let segments = ""
        for (let i = 1; i <= pieces; ++i) {
            const p = arcItem.pointAt(radius, from + (to - from) * i / pieces)
            segments += " A " + radius + " " + radius + " 0 0 " + sweep + " " + p.x + " " + p.y
        }
        return segments
    }

    function circle(radius, clockwise) {
        const turn = clockwise ? 360 : -360
        const start = arcItem.pointAt(radius, 0)
        return "M " + start.x + " " + start.y + arcItem.arcSegments(radius, 0, turn) + " Z"
    }

    function buildPath() {
        const outer = Math.min(arcItem.width, arcItem.height) / 2 - arcItem.strokeInset()
        if (outer <= 0)
            return ""
        const span = arcItem.end - arcItem.begin
        if (!arcItem.outlineArc) {
            const start = arcItem.pointAt(outer, arcItem.begin)
            return "M " + start.x + " " + start.y + arcItem.arcSegments(outer, arcItem.begin, arcItem.end)
        }
        const inner = Math.max(0, outer - arcItem.arcWidth)
        if (Math.abs(span) >= 360)
            return arcItem.circle(outer, true) + (inner > 0 ? " " + arcItem.circle(inner, false) : "")
        const start = arcItem.pointAt(outer, arcItem.begin)
        let path = "M " + start.x + " " + start.y + arcItem.arcSegments(outer, arcItem.begin, arcItem.end)
        if (inner > 0) {
            const innerEnd = arcItem.pointAt(inner, arcItem.end)
            path += " L " + innerEnd.x + " " + innerEnd.y + arcItem.arcSegments(inner, arcItem.end, arcItem.begin)
        } else {
            path += " L " + arcItem.width / 2 + " " + arcItem.height / 2
        }
        return path + " Z"
    }

    // Shapes antialias only through a multisampled layer; one per item keeps
    // the stacking order of sibling items intact.
    Shape {
        anchors.fill: parent
        layer.enabled: arcItem.antialiasing
        layer.samples: 4

        ShapePath {
            fillColor: arcItem.outlineArc ? arcItem.fillColor : "transparent"
            fillRule: ShapePath.OddEvenFill
            strokeColor: arcItem.strokeColor
            strokeWidth: arcItem.strokeWidth
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin

            PathSvg {
                path: arcItem.svgPath
            }
        }
    }
}
