import QtQuick

// Thin position mark along the command panel's right edge. Display only: it
// swallows presses and drags but lets the wheel through to the list below.
Item {
    id: indicator

    property Flickable list

    readonly property real visibleHeight: list ? list.height : 0
    readonly property real contentHeight: list ? list.contentHeight : 0
    readonly property real scrolled: list ? list.contentY - list.originY : 0
    readonly property real trackLength: visibleHeight - 12

    Rectangle {
        id: track
        x: 327
        y: 6
        width: 6
        height: indicator.trackLength
        color: "#14000000"
        radius: 3

        MouseArea {
            id: hover
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons

            Rectangle {
                readonly property real length: Math.max(28, indicator.trackLength * indicator.visibleHeight
                                                        / indicator.contentHeight)
                x: 0
                y: (indicator.trackLength - length) * indicator.scrolled
                   / (indicator.contentHeight - indicator.visibleHeight)
                width: 6
                height: length
                radius: 3
                color: hover.containsMouse ? "#7d8aa3" : "#b3bccb"
            }
        }
    }
}
