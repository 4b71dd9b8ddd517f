import QtQuick

// Dark, read-only, selectable log. It follows the end while the reader is
// there, counts updates while they read back, and offers a jump-back badge.
Rectangle {
    id: panel

    property string logText: ""

    // Watched copy of the log text; a change counts as one update.
    property string log_watch: panel.logText
    property int log_new_lines: 0
    property bool log_at_end: true

    readonly property real logWidth: panel.width - 24

    color: "#171c2b"
    radius: 10

    // Counting waits for the event loop, so several log writes made in one
    // turn count as one update.
    onLog_watchChanged: countTimer.start()

    // The first layout of the text happens while the panel is being built;
    // that is not a change to follow, so a long log first shows its start.
    property bool settled: false
    Component.onCompleted: settleTimer.start()

    Timer {
        id: settleTimer
        interval: 0
        repeat: false
        onTriggered: panel.settled = true
    }

    Timer {
        id: countTimer
        interval: 0
        repeat: false
        onTriggered: {
            if (!panel.log_at_end)
                panel.log_new_lines = Math.min(2147483647, panel.log_new_lines + 1)
        }
    }

    // Keeps the end in view when the text or the view's height changes (a resized window)
    // while the reader is there.
    function followEnd() {
        if (panel.settled && panel.log_at_end)
            logView.contentY = Math.max(0, logView.contentHeight - logView.height)
    }

    function jumpToEnd() {
        panel.log_at_end = true
        logView.contentY = Math.max(0, logView.contentHeight - logView.height)
    }

    Text {
        id: caption
        x: 12
        y: 12
        width: panel.logWidth
        text: "Журнал операций"
        textFormat: Text.PlainText
        color: "#ffffff"
        font.weight: 600
    }

    Item {
        id: logArea
        x: 12
        y: 12 + caption.height + 6
        width: panel.logWidth
        height: Math.max(0, panel.height - 30 - caption.height)

        Flickable {
            id: logView
            objectName: "logView"
            width: logArea.width
            height: logArea.height
            clip: true
            contentWidth: width
            contentHeight: logEdit.height
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds

            onContentHeightChanged: panel.followEnd()
            onHeightChanged: panel.followEnd()
            onContentYChanged: {
                panel.log_at_end = (logView.contentHeight - logView.height) - logView.contentY <= 48
                if (panel.log_at_end)
                    panel.log_new_lines = 0
            }

            TextEdit {
                id: logEdit
                objectName: "logText"
                width: logView.width
                text: panel.logText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                // Wraps at word boundaries, and inside a word only when it is
                // wider than the log (long paths), since nothing scrolls sideways.
                wrapMode: TextEdit.Wrap
                font.family: "Consolas"
                font.pixelSize: 13
                color: "#d7deea"
                selectionColor: "#2f6fed"

                // Control+"с" / Control+"ф": copy and select all on a Russian layout.
                Keys.onPressed: (event) => {
                    if (!(event.modifiers & Qt.ControlModifier) || (event.modifiers & Qt.ShiftModifier))
                        return
                    if (event.text === "с") {
                        logEdit.copy()
                        event.accepted = true
                    } else if (event.text === "ф") {
                        logEdit.selectAll()
                        event.accepted = true
                    }
                }
            }
        }

        Loader {
            active: logView.contentHeight > logView.height + 1
            visible: active
            anchors.fill: parent
            sourceComponent: Item {
                id: indicator
                objectName: "logIndicator"

                // Reads outer ids: excepted from one check (MainWindow.qml says why).
                readonly property real h: logView.height // qmllint disable unqualified
                readonly property real c: logView.contentHeight // qmllint disable unqualified
                readonly property real s: logView.contentY // qmllint disable unqualified

                Rectangle {
                    x: panel.logWidth - 14 // qmllint disable unqualified
                    y: 8
                    width: 8
                    height: indicator.h - 16
                    color: "#26ffffff"
                    radius: 4

                    MouseArea {
                        id: logHover
                        anchors.fill: parent
                        hoverEnabled: true
                        acceptedButtons: Qt.NoButton
                    }

                    Rectangle {
                        readonly property real length: Math.max(28, indicator.h / indicator.c * (indicator.h - 16))
                        x: 0
                        y: (indicator.h - 16 - length) * indicator.s / (indicator.c - indicator.h)
                        width: 8
                        height: length
                        radius: 4
                        color: logHover.containsMouse ? "#93aacf" : "#6b83ab"
                    }
                }
            }
        }

        Loader {
            active: panel.log_new_lines > 0
            visible: active
            x: panel.logWidth - 152
            y: logArea.height - 46
            width: 140
            height: 32
            sourceComponent: Rectangle {
                objectName: "newLinesBadge"
                color: "#2f6fed"
                radius: 8

                Text {
                    anchors.centerIn: parent
                    text: "↓ " + panel.log_new_lines + " новых" // qmllint disable unqualified
                    textFormat: Text.PlainText
                    color: "#ffffff"
                    font.pixelSize: 12
                }

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.jumpToEnd() // qmllint disable unqualified
                }
            }
        }
    }
}
