import QtQuick

// Holds the selected row of a list, so rows the view recreates still know it.
Item {
    required property int selection
}
