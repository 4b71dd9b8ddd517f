// One of the window's status lines: present only while its text is not empty.
import QtQuick

Loader {
    id: line
    property string shown: ""
    property int pixelSize: 12
    property int weight: 400
    property color tint: "#b26a00"
    property bool wrap: true
    active: shown !== ""
    visible: active
    // Reads outer ids: excepted from one check (MainWindow.qml says why).
    // qmllint disable unqualified
    sourceComponent: Text {
        width: line.width
        text: line.shown
        textFormat: Text.PlainText
        wrapMode: line.wrap ? Text.WordWrap : Text.NoWrap
        font.pixelSize: line.pixelSize
        font.weight: line.weight
        color: line.tint
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    // qmllint enable unqualified
}
