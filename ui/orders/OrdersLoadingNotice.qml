import QtQuick

Text {
    text: "Загружаю список заказов…"
    textFormat: Text.PlainText
    color: "#77839e"
    wrapMode: Text.NoWrap
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
}
