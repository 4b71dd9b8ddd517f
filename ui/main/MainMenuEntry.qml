import QtQuick

// One entry of the "Файл" popup.
Rectangle {
    id: entry

    property string text: ""
    signal clicked()

    implicitWidth: 252
    implicitHeight: 34
    radius: 6
    color: hover.hovered ? "#eef2f8" : "transparent"

    Text {
        width: Math.ceil(implicitWidth)
        x: 14
        y: (34 - height) / 2
        text: entry.text
        textFormat: Text.PlainText
        color: "#171c2b"
        font.pixelSize: 14
    }

    // A handler, not the click area's hover: the area's hover state could stay set from the
    // popup's first placement, before the pointer ever was over the entry.
    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: false
        onClicked: entry.clicked()
    }
}
