// The rows' check box without text: an 18 px indicator and no padding, so a row's cells add up
// to exactly the widths the window's arithmetic expects.
import QtQuick
import QtQuick.Controls.Basic

CheckBox {
    id: box
    text: ""
    padding: 0
    spacing: 0
    implicitWidth: 18
    implicitHeight: 18
    Accessible.name: ""

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        x: 0
        y: (box.height - height) / 2
        radius: 3
        color: box.down ? "#e6e9ef" : "#ffffff"
        border.width: 1
        border.color: box.checked ? "#e02b2b" : "#9aa3b2"

        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 2
            color: "#e02b2b"
            visible: box.checked
        }
    }
    contentItem: Item {}
}
