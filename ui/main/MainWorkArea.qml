import QtQuick
import QtQuick.Controls

// The signed-in area: command panel on the left, order card over the log on
// the right. Rebuilt on every sign-in, so scroll positions start afresh.
Item {
    id: area

    property var commands
    property string orderTitle: ""
    property string orderDetails: ""
    property string orderTariff: ""
    property bool busy: false
    property int selectedCommand: -1
    property string logText: ""

    property alias log_watch: logPanel.log_watch
    property alias log_new_lines: logPanel.log_new_lines
    property alias log_at_end: logPanel.log_at_end

    readonly property real cardBlock: cardLoader.item ? (cardLoader.item as ActiveOrderCard).fixedHeight + 14 : 0
    readonly property real minimumHeight: 16 + cardBlock + 200 + 16

    signal commandActivated(int index)

    Rectangle {
        id: commandPanel
        objectName: "commandPanel"
        width: 340
        height: area.height
        color: "#ffffff"

        Rectangle {
            x: 339
            width: 1
            height: parent.height
            color: "#d5dae4"
        }

        ListView {
            id: commandList
            objectName: "commandList"
            x: 0.5
            width: 339
            height: parent.height
            clip: true
            model: area.commands
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // Reads outer ids: excepted from one check (MainWindow.qml says why).
            // qmllint disable unqualified
            delegate: CommandListRow {
                required property int index
                required property var model

                objectName: "commandRow_" + index
                width: ListView.view.width
                rowIndex: index
                kind: model.kind
                label: model.label
                status: model.status
                reason: model.reason
                disabled: model.disabled
                commandId: model.id
                orderTitle: area.orderTitle
                busy: area.busy
                selectedCommand: area.selectedCommand
                onActivated: (i) => area.commandActivated(i)
            }
            // qmllint enable unqualified
        }

        Loader {
            active: commandList.contentHeight > commandList.height + 1
            visible: active
            anchors.fill: parent
            // qmllint disable unqualified
            sourceComponent: CommandListScrollIndicator {
                objectName: "commandListIndicator"
                list: commandList
            }
            // qmllint enable unqualified
        }
    }

    Item {
        id: workColumn
        x: 340
        width: area.width - 340
        height: area.height

        Loader {
            id: cardLoader
            active: area.orderTitle !== ""
            visible: active
            x: 16
            y: 16
            width: workColumn.width - 32
            height: item ? (item as ActiveOrderCard).fixedHeight : 0
            // qmllint disable unqualified
            sourceComponent: ActiveOrderCard {
                objectName: "activeOrderCard"
                title: area.orderTitle
                details: area.orderDetails
                tariff: area.orderTariff
            }
            // qmllint enable unqualified
        }

        OperationsLogPanel {
            id: logPanel
            objectName: "logPanel"
            x: 16
            y: 16 + area.cardBlock
            width: workColumn.width - 32
            height: Math.max(200, workColumn.height - 32 - area.cardBlock)
            logText: area.logText
        }
    }
}
