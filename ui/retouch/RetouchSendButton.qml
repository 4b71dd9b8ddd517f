// The send button: red while it can send (darker while pressed), grey while the rights check
// runs or there is nothing to send. Only a click while active raises `clicked`; it takes no
// keyboard focus and is seen by assistive tools as its caption only.
import QtQuick

Rectangle {
    id: button
    property bool can_send: true
    property bool checking: false
    readonly property bool active: can_send && !checking
    readonly property string caption: checking ? "Проверяем права на сайте…"
                                               : "Отправить на сервер"
    signal clicked()

    radius: 8
    border.width: 0
    color: checking ? "#9aa3b2" : (can_send ? (area.pressed ? "#c01f1f" : "#e02b2b") : "#9aa3b2")

    Text {
        objectName: "sendCaption"
        anchors.centerIn: parent
        text: button.caption
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        font.pixelSize: 15
        font.weight: 600
        color: "#ffffff"
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    MouseArea {
        id: area
        objectName: "sendArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        enabled: button.active
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
