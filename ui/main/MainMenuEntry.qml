import QtQuick

// One entry of the "Файл" popup.
Rectangle {
    id: entry

    property string text: ""
    signal clicked()

    implicitWidth: 252
    implicitHeight: 34
    radius: 6
    color: touch.containsMouse ? "#eef2f8" : "transparent"

    Text {
        width: Math.ceil(implicitWidth)
        x: 14
        y: (34 - height) / 2
        text: entry.text
        textFormat: Text.PlainText
        color: "#171c2b"
        font.pixelSize: 14
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.clicked()
    }
}
