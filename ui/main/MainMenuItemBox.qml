import QtQuick

// One clickable item of the menu strip ("Файл", "О программе").
Rectangle {
    id: box

    property string label: ""
    // Keeps the pressed colour while the item's popup is open.
    property bool held: false
    signal clicked()

    implicitWidth: Math.ceil(labelText.implicitWidth) + 22
    implicitHeight: 24
    radius: 4
    color: (touch.pressed || box.held) ? "#e3e8f2"
         : touch.containsMouse ? "#edf1f8"
         : "transparent"

    Text {
        id: labelText
        width: Math.ceil(implicitWidth)
        x: (box.width - width) / 2
        y: (24 - height) / 2
        text: box.label
        textFormat: Text.PlainText
        color: "#171c2b"
        font.pixelSize: 13
    }

    MouseArea {
        id: touch
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: box.clicked()
    }
}
