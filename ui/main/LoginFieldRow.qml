import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A framed row of the login card: a fixed label and a standard line edit.
Rectangle {
    id: row

    property string label: ""
    property string placeholder: ""
    property string value: ""
    property bool masked: false
    property alias field: edit

    signal edited(string text)
    signal keyPressed(var event)

    implicitWidth: 392
    implicitHeight: 46
    color: "transparent"
    radius: 8
    border.width: 1
    border.color: edit.activeFocus ? "#e02b2b" : "#3a4150"

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 0
        spacing: 8

        Text {
            Layout.preferredWidth: 56
            Layout.minimumWidth: 56
            Layout.maximumWidth: 56
            Layout.fillHeight: true
            text: row.label
            textFormat: Text.PlainText
            color: "#77839e"
            verticalAlignment: Text.AlignVCenter
        }

        TextField {
            id: edit
            Layout.fillWidth: true
            Layout.minimumWidth: 160
            Layout.preferredHeight: Math.max(46, implicitHeight)
            Layout.alignment: Qt.AlignTop
            text: row.value
            placeholderText: row.placeholder
            echoMode: row.masked ? TextInput.Password : TextInput.Normal
            onTextEdited: row.edited(text)
            // Runs before the line edit's own handling, so a held Alt (AltGr)
            // cannot turn the shortcut into typed text.
            Keys.onPressed: (event) => row.keyPressed(event)
        }
    }
}
