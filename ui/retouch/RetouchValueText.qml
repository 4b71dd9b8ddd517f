// A slider's value, rounded to a whole number (halves away from zero), with the row's suffix.
import QtQuick

Text {
    property real amount: 0
    property string suffix: ""
    text: (Math.sign(amount) * Math.round(Math.abs(amount))).toFixed(0) + suffix
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignRight
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    font.pixelSize: 13
    color: "#171c2b"
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
