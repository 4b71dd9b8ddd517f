// A flat rounded button of the choice dialogs: it changes colour only while pressed and
// answers a left-button release over itself. It takes no keyboard focus.
import QtQuick

Rectangle {
    id: button
    property string label: ""
    property color baseColor: "#2e3547"
    property color pressedColor: "#3a4254"
    property color labelColor: "#dfe5ef"
    property int labelWeight: Font.Normal
    signal activated()

    height: 44
    radius: 8
    color: pointer.pressed ? pressedColor : baseColor

    Text {
        anchors.centerIn: parent
        text: button.label
        textFormat: Text.PlainText
        font.pixelSize: 15
        font.weight: button.labelWeight
        color: button.labelColor
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activated()
    }
}
