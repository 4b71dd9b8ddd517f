import QtQuick

Item {
    Text {
        anchors.centerIn: parent
        text: "Нет заказов в работе"
        textFormat: Text.PlainText
        color: "#77839e"
        font.pixelSize: 14
        wrapMode: Text.NoWrap
    }
}
