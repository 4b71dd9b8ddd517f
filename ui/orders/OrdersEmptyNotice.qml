import QtQuick

// The list area without rows: no order in work, or why the list could not be fetched.
Item {
    id: notice
    property string failure: ""

    Text {
        objectName: "ordersEmptyNotice"
        anchors.centerIn: parent
        width: Math.min(Math.ceil(implicitWidth), notice.width - 32)
        horizontalAlignment: Text.AlignHCenter
        text: notice.failure === "" ? "Нет заказов в работе" : notice.failure
        textFormat: Text.PlainText
        color: notice.failure === "" ? "#77839e" : "#ff8a8a"
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
}
