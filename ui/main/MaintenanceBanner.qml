import QtQuick

// Red strip shown above everything while the service answers on neither channel.
Rectangle {
    id: banner

    readonly property real textWidth: Math.ceil(bannerText.implicitWidth)

    color: "#b3261e"
    implicitHeight: 34

    Text {
        id: bannerText
        x: (banner.width - width) / 2
        y: (34 - height) / 2
        text: "Ведутся технические работы, мы уже работаем над устранением сбоя"
        textFormat: Text.PlainText
        color: "#ffffff"
        font.pixelSize: 13
        font.weight: 700
        wrapMode: Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
