import QtQuick

ListSelection {
    id: listMaterial
    selection: -1

    signal appSelected(int appIndex)

    ListView {
        id: applicationListView
        objectName: "applicationListView"
        width: listMaterial.width
        height: listMaterial.height
        orientation: ListView.Vertical
        spacing: 0
        model: appList

        delegate: State_Idle {
            width: 580
            height: 88
            selection: listMaterial
            onAppSelected: appIndex => listMaterial.appSelected(appIndex)
        }
    }
}
