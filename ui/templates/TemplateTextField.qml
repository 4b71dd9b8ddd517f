// A line edit of an option row: at least 160 × 32; every keystroke is reported at once.
// Enter does nothing.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

TextField {
    id: control
    property string shown: ""
    signal edited(string text)

    implicitHeight: 32
    implicitWidth: 160
    Layout.fillWidth: true
    Layout.minimumWidth: 160
    Layout.minimumHeight: 32
    Layout.alignment: Qt.AlignTop
    leftPadding: 8
    rightPadding: 8
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    text: shown
    onTextEdited: control.edited(text)
}
