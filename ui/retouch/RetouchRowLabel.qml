// A row's label: 200 px wide, left-aligned and vertically centred.
import QtQuick

Text {
    textFormat: Text.PlainText
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    font.pixelSize: 14
    color: "#171c2b"
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
