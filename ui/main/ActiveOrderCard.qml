import QtQuick

// The active order's three lines above the log. Its height is fixed at what
// the lines need plus 28 px, shared out below the lines in equal parts.
Rectangle {
    id: card

    property string title: ""
    property string details: ""
    property string tariff: ""

    readonly property int lineCount: card.tariff !== "" ? 3 : 2
    readonly property real lineShare: 28 / lineCount
    readonly property real linesHeight: titleLine.implicitHeight + detailsLine.implicitHeight
        + (tariffLoader.item ? (tariffLoader.item as Item).implicitHeight : 0) + 4 * (lineCount - 1)
    readonly property real fixedHeight: 28 + linesHeight + 28

    color: "#ffffff"
    border.width: 1
    border.color: "#d5dae4"
    radius: 10

    Column {
        x: 14
        y: 14
        width: card.width - 28
        spacing: 4

        Item {
            width: parent.width
            height: titleLine.implicitHeight + card.lineShare
            Text {
                id: titleLine
                objectName: "orderTitleLine"
                text: card.title
                textFormat: Text.PlainText
                color: "#171c2b"
                font.pixelSize: 18
                font.weight: 700
                wrapMode: Text.NoWrap
            }
        }

        Item {
            width: parent.width
            height: detailsLine.implicitHeight + card.lineShare
            Text {
                id: detailsLine
                objectName: "orderDetailsLine"
                width: parent.width
                text: card.details
                textFormat: Text.PlainText
                color: "#77839e"
                wrapMode: Text.WordWrap
            }
        }

        Loader {
            id: tariffLoader
            active: card.tariff !== ""
            visible: active
            width: parent.width
            height: item ? (item as Item).implicitHeight + card.lineShare : 0
            sourceComponent: Item {
                implicitHeight: tariffLine.implicitHeight
                Text {
                    id: tariffLine
                    objectName: "orderTariffLine"
                    // Reads outer ids: excepted from one check (MainWindow.qml says why).
                    text: card.tariff // qmllint disable unqualified
                    textFormat: Text.PlainText
                    color: "#1e7d32"
                    wrapMode: Text.NoWrap
                }
            }
        }
    }
}
