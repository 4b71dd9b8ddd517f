// A check box that is a whole row: text at 13 px, at least 18 high. Its state is shown from
// `shown` and reported through `edited` when the user toggles it.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

CheckBox {
    id: control
    property bool shown: false
    signal edited(bool checked)

    Layout.fillWidth: true
    Layout.minimumHeight: 18
    padding: 2
    leftPadding: 0
    spacing: 8
    font.pixelSize: 13
    checked: shown
    onToggled: control.edited(checked)

    indicator: Rectangle {
        implicitWidth: 18
        implicitHeight: 18
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: 3
        color: control.palette.base
        border.width: 1
        border.color: control.visualFocus ? control.palette.highlight : control.palette.mid
        Text {
            anchors.centerIn: parent
            visible: control.checked
            text: "\u2713"
            font.pixelSize: 14
            font.weight: 700
            color: control.palette.text
        }
    }
    contentItem: Text {
        leftPadding: control.indicator.width + control.spacing
        text: control.text
        textFormat: Text.PlainText
        font: control.font
        color: control.palette.windowText
        verticalAlignment: Text.AlignVCenter
    }
}
