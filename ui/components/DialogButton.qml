// A button of the dark dialogs: a rounded rectangle that changes colour only while pressed,
// takes no keyboard focus and answers a primary click released over it.
import QtQuick

Rectangle {
    id: button
    property string label: ""
    property bool accent: false
    readonly property bool pressed: area.pressed
    signal clicked()

    implicitWidth: 140
    implicitHeight: 44
    radius: 8
    border.width: 0
    color: accent ? (area.pressed ? "#c01f1f" : "#e02b2b") : (area.pressed ? "#3a4254" : "#2e3547")

    Text {
        anchors.centerIn: parent
        text: button.label
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.pixelSize: 15
        font.weight: button.accent ? 600 : 400
        color: button.accent ? "#ffffff" : "#dfe5ef"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
