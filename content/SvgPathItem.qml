import QtQuick
import QtQuick.Shapes

// A shape given as SVG path data in the item's own coordinates (not scaled to
// the box), filled by the even-odd rule unless told otherwise.
Item {
    id: svgPathItem

    property string path
    property color fillColor: "#ffffff"
    property color strokeColor: "#000000"
    property real strokeWidth: 1

    antialiasing: true
    property int fillRule: ShapePath.OddEvenFill

    // Layers clip at their box: leave room for strokes and paths that reach
    // past the item's edges.
    readonly property real layerMargin: Math.max(2, svgPathItem.strokeWidth)

    Item {
        x: -svgPathItem.layerMargin
        y: -svgPathItem.layerMargin
        width: svgPathItem.width + 2 * svgPathItem.layerMargin
        height: svgPathItem.height + 2 * svgPathItem.layerMargin
        // Shapes antialias only through a multisampled layer.
        layer.enabled: svgPathItem.antialiasing
        layer.samples: 4

        Shape {
            x: svgPathItem.layerMargin
            y: svgPathItem.layerMargin
            width: svgPathItem.width
            height: svgPathItem.height

            ShapePath {
                fillColor: svgPathItem.fillColor
                fillRule: svgPathItem.fillRule
                strokeColor: svgPathItem.strokeColor
                strokeWidth: svgPathItem.strokeWidth

                PathSvg {
                    path: svgPathItem.path
                }
            }
        }
    }
}
