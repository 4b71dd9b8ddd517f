// The label of a label-and-widget row: exactly 220 wide whatever its text, #dfe5ef,
// vertically centred and as tall as its row.
import QtQuick
import QtQuick.Layouts

Text {
    Layout.preferredWidth: 220
    Layout.minimumWidth: 220
    Layout.maximumWidth: 220
    Layout.fillHeight: true
    textFormat: Text.PlainText
    wrapMode: Text.NoWrap
    verticalAlignment: Text.AlignVCenter
    font.pixelSize: 12
    color: "#dfe5ef"
}
