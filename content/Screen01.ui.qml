import QtQuick

Rectangle {
    id: rectangle1
    width: 1920
    height: 1080
    color: "#000000"
}
