import QtQuick

Item {
    id: applicationDelegate
    objectName: "applicationDelegate"
    width: 580
    height: 88

    required property string title
    required property string slug
    required property string availableVersion
    required property string installedVersion
    required property string logo
    required property int index
    required property ListSelection selection

    readonly property bool isSelected: applicationDelegate.selection.selection === applicationDelegate.index

    signal appSelected(int appIndex)

    // Catalogue strings name one file inside the slug's folder: each is
    // encoded, and one that would name a folder or step out of it requests
    // nothing, as does a record without a logo.
    function isPlainName(name) {
        return name !== "" && name !== "." && name !== ".." && !/[\/\\]/.test(name)
    }

    function logoUrl() {
        if (!isPlainName(applicationDelegate.slug) || !isPlainName(applicationDelegate.logo))
            return ""
        const url = core.downloadBase.toString() + "/" + encodeURIComponent(applicationDelegate.slug)
                + "/" + encodeURIComponent(applicationDelegate.logo)
        // Decoded at the size shown, a picture would escape Qt's limit for decoding it
        // whole, and a pipe would hold the thread that reads it.
        return core.canShowLogo(url) ? url : ""
    }

    Rectangle {
        id: bg
        objectName: "bg"
        x: 0
        y: 0
        width: 580
        height: 88
        radius: 8
        color: button.pressed ? "#B8B8B9" : button.containsMouse ? "#5C5C5D" : applicationDelegate.isSelected ? "#3D3D3E" : "#222222"
    }

    Rectangle {
        id: imageContainer
        x: 0
        y: 0
        width: 72
        height: 72
        radius: 50
        color: "red"
        clip: true

        Image {
            id: appImage
            objectName: "appImage"
            anchors.fill: parent
            source: applicationDelegate.logoUrl()
            // Decoded on a worker thread at the size shown: a logo of many pixels would
            // otherwise hold the window while it decodes and keep its full size per row.
            asynchronous: true
            sourceSize.width: imageContainer.width * Screen.devicePixelRatio
            sourceSize.height: imageContainer.height * Screen.devicePixelRatio
            cache: false
            smooth: false
            mipmap: false
            antialiasing: false
            fillMode: Image.PreserveAspectFit
        }
    }

    Text {
        id: item_name
        objectName: "item_name"
        x: 108
        y: 30
        width: 389
        height: 28
        // The catalogue's text, not markup: as rich text it could load pictures from anywhere.
        text: applicationDelegate.title
        textFormat: Text.PlainText
        color: "#ffffff"
        font.pixelSize: 20
        font.family: "Roboto"
        font.weight: Font.Normal
        font.hintingPreference: Font.PreferDefaultHinting
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        // The layer shows only the box: a title of more lines than fit would show its middle
        // lines, cut, and not its start.
        elide: Text.ElideRight
        renderType: Text.NativeRendering
        renderTypeQuality: Text.VeryHighRenderTypeQuality
        antialiasing: true
        smooth: false
        layer.enabled: true
        layer.format: ShaderEffectSource.RGBA
        layer.smooth: false
    }

    IconsCheckbox_1 {
        id: iconsCheckbox
        objectName: "iconsCheckbox"
        x: 524
        y: 30
        width: 28
        height: 28
        state: applicationDelegate.isSelected ? "state_name_CheckFilled" : "state_name_CheckEmpty"
    }

    // Not a Controls button, which can take the keyboard focus unseen: the list builds its rows
    // over several frames, and a button not yet built in full is reached by Tab.
    MouseArea {
        id: button
        anchors.fill: parent
        hoverEnabled: true

        onClicked: mouse => {
            // The wheel may move the list under a pointer held still, which the mouse area does not
            // notice: released over another row, this one may lie hidden under the header.
            if (!button.contains(Qt.point(mouse.x, mouse.y)))
                return
            // The selection is written first so that handlers of appSelected
            // already see the clicked row.
            applicationDelegate.selection.selection = applicationDelegate.index
            applicationDelegate.appSelected(applicationDelegate.index)
        }
    }
}
