// A titled group of option rows: 16 above the title line, 8 between it and the rows, 8 below,
// no side padding and no frame. The title is drawn in the palette's foreground colour,
// weight 600, at the dialog's default size.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

GroupBox {
    id: control
    property string titleObjectName: ""
    Layout.fillWidth: true
    leftPadding: 0
    rightPadding: 0
    topPadding: 16 + (control.label ? control.label.implicitHeight : 0) + 8
    bottomPadding: 8
    Accessible.name: title

    // No id on the label: an id would make Qt create it before the group box is complete.
    label: Text {
        objectName: control.titleObjectName
        x: 0
        y: 16
        width: control.width
        text: control.title
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.pixelSize: 12
        font.weight: 600
        color: control.palette.windowText
    }
    background: null
}
